// EncoderBench.cpp: one forward pass of the GLiNER2 encoder at base size (hidden 768, 12 layers, 12
// heads, feed-forward 3072, vocabulary 128011) over 64 tokens with random weights, in inference mode:
// about what one short observation costs. Beside it, in the same run, the machine's float32 product
// ceiling (MatmulLimit.h), which the encoder's GFLOP/s read against.
//
// FLOPs counted as ModelFlops.h's encoderFlops: the relative table's own projections depend only on
// the weights and are kept between passes, so they are not counted; the untimed first pass computes
// them.
#include "MatmulLimit.h"
#include "ModelFlops.h"

#include <Encoder/DeBERTaEncoder.h>

#include <cmath>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::encoder::DeBERTaConfig;
using gliner2::encoder::DeBERTaEncoder;

constexpr int kTokens = 64;

// Every output vector of a post-LayerNorm layer with fresh unit scale and zero shift has mean 0 and
// variance 1: a cheap check that the pass computed something of the right form.
bool looksNormalised(const mx::array& states) {
    mx::array values = mx::astype(mx::flatten(states), mx::float32);
    mx::eval(values);
    const int width = states.shape(2);
    const float* data = values.data<float>();
    for (std::size_t start = 0; start < values.size(); start += static_cast<std::size_t>(width)) {
        double sum = 0.0;
        double squares = 0.0;
        for (int component = 0; component < width; ++component) {
            const double value = data[start + static_cast<std::size_t>(component)];
            sum += value;
            squares += value * value;
        }
        const double mean = sum / width;
        if (std::abs(mean) > 1e-3 || std::abs(squares / width - mean * mean - 1.0) > 1e-2) {
            return false;
        }
    }
    return true;
}

void encoderForward64Tokens(benchmark::State& state) {
    mx::random::seed(42);
    const DeBERTaConfig config = DeBERTaConfig::gliner2Base();
    DeBERTaEncoder encoder(config);
    encoder.train(false);
    std::vector<int> ids(kTokens);
    for (int index = 0; index < kTokens; ++index) {
        ids[static_cast<std::size_t>(index)] = (index * 7919) % static_cast<int>(config.vocabSize);
    }
    const mx::array input(ids.begin(), {1, kTokens}, mx::int32);
    const mx::array mask = mx::ones({1, kTokens}, mx::int32);
    mx::array first = encoder(input, mask).lastHiddenState;
    if (first.shape() != mx::Shape{1, kTokens, 768} || !looksNormalised(first)) {
        state.SkipWithError("the encoder's output is not normalised hidden states of shape [1, 64, 768]");
        return;
    }
    for (auto _ : state) {
        mx::array states = encoder(input, mask).lastHiddenState;
        mx::eval(states);
    }
    state.counters["GFLOP"] = bench::gigaflopsPerSecond(bench::encoderFlops(config, kTokens));
    bench::reportBlasThreads(state);
}

}  // namespace

BENCHMARK(encoderForward64Tokens)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench::mlxMatmul2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench::openblasSgemm2048)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
