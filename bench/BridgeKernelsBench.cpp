// BridgeKernelsBench.cpp: the bridge's kernels on each of their code paths the processor runs, on
// the 0.8B model's shapes (a prompt chunk of 2048 tokens, five frames' patches, one generated token),
// on the shared compute threads (as many as the process may use, at most eight). Besides the wall
// time each reports its rate per processor-second of the whole process (all its threads): multiply-
// adds (int8 or float32) per second, the figure to hold against a core's peak. Run it pinned
// (taskset -c 0-7) and under flock /work/.bench.lock on a shared machine; the paths' figures come
// from one run, one after the other.
#include <BridgeKernels/Attention.h>
#include <BridgeKernels/FloatProduct.h>
#include <BridgeKernels/GatedDelta.h>
#include <BridgeKernels/Int8Product.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/TextModel.h>
#include <Kernels/ThreadCount.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using orvalen::bridge_kernels::Kernel;
using orvalen::bridge_kernels::Path;

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::vector<float> normalValues(std::size_t count, float spread, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (float& value : values) {
        value = normal(random);
    }
    return values;
}

std::uint16_t bfloat16Bits(float value) {
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
}

// Times `body` per iteration on `threads` compute threads (0: the default count); reports multiply-adds
// per processor-second of the process as "GMAC/proc-s".
template <typename Body>
void timed(benchmark::State& state, double multiplyAdds, const Body& body) {
    const int threads = static_cast<int>(state.range(0));
    gliner2::kernels::setThreadCount(threads > 0 ? threads : gliner2::kernels::defaultThreadCount());
    body();  // the first call grows the kernels' working memory
    const double before = processorSeconds();
    for (auto _ : state) {
        body();
    }
    const double processor = processorSeconds() - before;
    state.counters["GMAC/proc-s"] = multiplyAdds * static_cast<double>(state.iterations()) / processor / 1e9;
    state.counters["cores"] = benchmark::Counter(processor, benchmark::Counter::kIsRate);
}

bool skippedPath(benchmark::State& state, Kernel kernel, Path path) {
    if (!orvalen::bridge_kernels::processorRuns(path)) {
        state.SkipWithError((std::string("this processor lacks ") + nameOf(path)).c_str());
        return true;
    }
    state.SetLabel(std::string(nameOf(kernel)) + " on " + nameOf(path));
    return false;
}

// The int8 product: rows × features × inner, activations in `parts` parts.
void int8Product(benchmark::State& state, Path path, int rows, int features, int inner, int parts) {
    if (skippedPath(state, Kernel::int8Product, path)) {
        return;
    }
    const orvalen::bridge_kernels::PinnedPath pinned(Kernel::int8Product, path);
    std::mt19937 random(3);
    std::uniform_int_distribution<std::uint32_t> words;
    std::vector<std::uint32_t> packed(static_cast<std::size_t>(features) * inner / 8);
    for (auto& word : packed) {
        word = words(random);
    }
    const int groupSize = 64;
    std::vector<std::uint16_t> scales(static_cast<std::size_t>(features) * inner / groupSize,
                                      bfloat16Bits(0.01f));
    std::vector<std::uint16_t> biases(scales.size(), bfloat16Bits(-0.08f));
    const auto matrix = orvalen::bridge_kernels::pack(
        {packed.data(), scales.data(), biases.data(), features, inner, groupSize}, parts);
    const std::vector<float> x = normalValues(static_cast<std::size_t>(rows) * inner, 1.0f, 5);
    orvalen::bridge_kernels::QuantizedRows rounded;
    std::vector<float> out(static_cast<std::size_t>(rows) * features);
    timed(state, static_cast<double>(rows) * features * inner * parts, [&] {
        orvalen::bridge_kernels::quantizeRows(x.data(), inner, rows, inner, parts, rounded);
        orvalen::bridge_kernels::multiplyInt8(rounded, matrix, out.data(), features);
    });
}

// The vision tower's float product: rows × features × inner, weights bfloat16-exact (as shipped).
void floatProduct(benchmark::State& state, Path path, int rows, int features, int inner, int xStride) {
    if (skippedPath(state, Kernel::floatProduct, path)) {
        return;
    }
    const orvalen::bridge_kernels::PinnedPath pinned(Kernel::floatProduct, path);
    std::vector<float> weight = normalValues(static_cast<std::size_t>(features) * inner, 0.03f, 7);
    for (float& value : weight) {
        value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) & 0xffff0000U);
    }
    const auto packed = orvalen::bridge_kernels::packFloat(weight.data(), features, inner);
    const std::vector<float> bias = normalValues(static_cast<std::size_t>(features), 0.1f, 9);
    const std::vector<float> x = normalValues(static_cast<std::size_t>(rows) * xStride, 1.0f, 11);
    std::vector<float> out(static_cast<std::size_t>(rows) * features);
    orvalen::bridge_kernels::FloatProductScratch scratch;  // kept from product to product, as the tower does
    timed(state, static_cast<double>(rows) * features * inner, [&] {
        orvalen::bridge_kernels::multiplyPacked(x.data(), xStride, rows, packed, bias.data(), out.data(),
                                                features, scratch);
    });
}

// The gated delta rule of one linear-attention layer of the 0.8B model (16 heads of 128 keys and 128
// values) through `tokens` tokens; its multiply-adds counted as three a state entry and token (the
// decay and the key, the update, the query).
void gatedDelta(benchmark::State& state, Path path, int tokens) {
    if (skippedPath(state, Kernel::gatedDelta, path)) {
        return;
    }
    const orvalen::bridge_kernels::PinnedPath pinned(Kernel::gatedDelta, path);
    constexpr int kHeads = 16;
    constexpr int kDim = 128;
    constexpr int kChannels = 3 * kHeads * kDim;  // queries, keys, values side by side, as the layer has them
    std::vector<float> mixed = normalValues(static_cast<std::size_t>(tokens) * kChannels, 0.09f, 13);
    std::vector<float> gates(static_cast<std::size_t>(tokens) * kHeads, 0.97f);
    std::vector<float> betas(gates.size(), 0.5f);
    std::vector<float> recurrent(static_cast<std::size_t>(kHeads) * kDim * kDim);
    std::vector<float> out(static_cast<std::size_t>(tokens) * kHeads * kDim);
    const orvalen::bridge_kernels::GatedDeltaInput input{mixed.data(),
                                                         mixed.data() + kHeads * kDim,
                                                         mixed.data() + 2 * kHeads * kDim,
                                                         kChannels,
                                                         gates.data(),
                                                         betas.data(),
                                                         tokens,
                                                         kHeads,
                                                         kHeads,
                                                         kDim,
                                                         kDim};
    timed(state, 3.0 * tokens * kHeads * kDim * kDim, [&] {
        std::fill(recurrent.begin(), recurrent.end(), 0.0f);
        orvalen::bridge_kernels::gatedDelta(input, recurrent.data(), out.data());
    });
}

// The vision tower's attention over one block's `images` images of `patches` patches each, side by
// side as heads of one sequence (twelve heads of 64 each an image), as the tower calls it; its
// multiply-adds counted as both products' (2 · patches² · 64 a head).
void visionAttention(benchmark::State& state, Path path, int images, int patches) {
    if (skippedPath(state, Kernel::visionAttention, path)) {
        return;
    }
    const orvalen::bridge_kernels::PinnedPath pinned(Kernel::visionAttention, path);
    constexpr int kHeadDim = 64;
    const int heads = 12 * images;
    const std::size_t count = static_cast<std::size_t>(heads) * patches * kHeadDim;
    const std::vector<float> queries = normalValues(count, 1.0f, 21);
    const std::vector<float> keys = normalValues(count, 1.0f, 23);
    const std::vector<float> values = normalValues(count, 1.0f, 25);
    std::vector<float> out(count);
    orvalen::bridge_kernels::AttentionInput input{queries.data(), keys.data(), values.data(), heads,  heads,
                                                  patches,        patches,     kHeadDim,      0.125f, false};
    input.kernel = Kernel::visionAttention;
    timed(state, 2.0 * heads * patches * static_cast<double>(patches) * kHeadDim,
          [&] { orvalen::bridge_kernels::attention(input, out.data()); });
}

// A language model of the 0.8B model's sizes (hidden 1024, 24 layers, three linear-attention layers to
// one attention layer), random 4-bit weights: 283 MB packed, as the bridge keeps it.
class RandomLanguageModel {
public:
    RandomLanguageModel() {
        using namespace orvalen::bridge_kernels;
        model_.hidden = kHidden;
        model_.eps = 1e-6f;
        model_.finalNorm.assign(kHidden, 1.0f);
        for (int layer = 0; layer < 24; ++layer) {
            if (layer % 4 == 3) {
                AttentionWeights w;
                w.heads = 8;
                w.keyHeads = 2;
                w.headDim = 256;
                w.inputNorm.assign(kHidden, 1.0f);
                w.postNorm.assign(kHidden, 1.0f);
                w.q = matrix(w.heads * 2 * w.headDim, kHidden, 1);
                w.k = matrix(w.keyHeads * w.headDim, kHidden, 1);
                w.v = matrix(w.keyHeads * w.headDim, kHidden, 1);
                w.o = matrix(kHidden, w.heads * w.headDim, 2);
                w.qNorm.assign(w.headDim, 1.0f);
                w.kNorm.assign(w.headDim, 1.0f);
                w.feedForward = feedForward();
                model_.layers.emplace_back(std::move(w));
                continue;
            }
            LinearAttentionWeights w;
            w.keyHeads = 16;
            w.valueHeads = 16;
            w.keyDim = 128;
            w.valueDim = 128;
            const int channels = 2 * w.keyHeads * w.keyDim + w.valueHeads * w.valueDim;
            w.inputNorm.assign(kHidden, 1.0f);
            w.postNorm.assign(kHidden, 1.0f);
            w.qkv = matrix(channels, kHidden, 1);
            w.z = matrix(w.valueHeads * w.valueDim, kHidden, 1);
            w.b = matrix(w.valueHeads, kHidden, 2);
            w.a = matrix(w.valueHeads, kHidden, 2);
            w.out = matrix(kHidden, w.valueHeads * w.valueDim, 2);
            w.convKernel = 4;
            w.conv = normalValues(static_cast<std::size_t>(channels) * w.convKernel, 0.3f, 13);
            w.aLog.assign(w.valueHeads, -1.0f);
            w.dtBias.assign(w.valueHeads, 0.5f);
            w.headNorm.assign(w.valueDim, 1.0f);
            w.feedForward = feedForward();
            model_.layers.emplace_back(std::move(w));
        }
    }

    const orvalen::bridge_kernels::TextModel& model() const { return model_; }
    static constexpr int kHidden = 1024;
    static constexpr int kRotary = 64;

private:
    orvalen::bridge_kernels::PackedMatrix matrix(int features, int inner, int parts) {
        std::mt19937 random(static_cast<unsigned>(features * 31 + inner));
        std::uniform_int_distribution<std::uint32_t> words;
        std::vector<std::uint32_t> packed(static_cast<std::size_t>(features) * inner / 8);
        for (auto& word : packed) {
            word = words(random);
        }
        std::vector<std::uint16_t> scales(static_cast<std::size_t>(features) * inner / 64,
                                          bfloat16Bits(0.004f));
        std::vector<std::uint16_t> biases(scales.size(), bfloat16Bits(-0.03f));
        return orvalen::bridge_kernels::pack(
            {packed.data(), scales.data(), biases.data(), features, inner, 64}, parts);
    }
    orvalen::bridge_kernels::FeedForwardWeights feedForward() {
        return {matrix(3584, kHidden, 1), matrix(3584, kHidden, 1), matrix(kHidden, 3584, 2)};
    }
    orvalen::bridge_kernels::TextModel model_;
};

const RandomLanguageModel& languageModel() {
    static const RandomLanguageModel model;
    return model;
}

// One prompt chunk of `tokens` (the state holds `before` tokens), or generated tokens one at a time;
// every kernel on avx2, or (any other path) on the widest path it has that the processor runs.
void textModelForward(benchmark::State& state, Path path, int before, int tokens) {
    if (skippedPath(state, Kernel::int8Product, path)) {
        return;
    }
    using namespace orvalen::bridge_kernels;
    std::vector<std::unique_ptr<PinnedPath>> pinned;
    for (const Kernel kernel : kKernels) {
        for (const Path candidate : pathsOf(kernel)) {
            if (path == Path::avx2 ? candidate == Path::avx2 : processorRuns(candidate)) {
                pinned.push_back(std::make_unique<PinnedPath>(kernel, candidate));
                break;
            }
        }
    }
    const RandomLanguageModel& random = languageModel();
    const TextModel& model = random.model();
    const std::vector<float> x = normalValues(static_cast<std::size_t>(tokens) * model.hidden, 1.0f, 17);
    const std::vector<float> cos(static_cast<std::size_t>(tokens) * RandomLanguageModel::kRotary, 1.0f);
    const std::vector<float> sin(cos.size(), 0.0f);
    std::vector<float> out(x.size());
    const int threads = static_cast<int>(state.range(0));
    gliner2::kernels::setThreadCount(threads > 0 ? threads : gliner2::kernels::defaultThreadCount());
    TextState text(model);
    const std::vector<float> prompt =
        normalValues(static_cast<std::size_t>(std::max(before, 1)) * model.hidden, 1.0f, 19);
    const std::vector<float> promptCos(
        static_cast<std::size_t>(std::max(before, 1)) * RandomLanguageModel::kRotary, 1.0f);
    const std::vector<float> promptSin(promptCos.size(), 0.0f);
    std::vector<float> promptOut(prompt.size());
    if (before > 0) {
        forward(model, text, prompt.data(), before, promptCos.data(), promptSin.data(),
                RandomLanguageModel::kRotary, promptOut.data());
    }
    const double before_s = processorSeconds();
    for (auto _ : state) {
        if (tokens > 1) {
            state.PauseTiming();
            text.~TextState();
            new (&text) TextState(model);
            state.ResumeTiming();
        }
        forward(model, text, x.data(), tokens, cos.data(), sin.data(), RandomLanguageModel::kRotary,
                out.data());
    }
    const double processor = processorSeconds() - before_s;
    state.counters["proc-ms/call"] = 1e3 * processor / static_cast<double>(state.iterations());
    state.counters["cores"] = benchmark::Counter(processor, benchmark::Counter::kIsRate);
}

// The kernels' paths but portable, which only a processor without AVX2 takes.
std::vector<Path> timedPaths(Kernel kernel) {
    std::vector<Path> paths;
    for (const Path path : orvalen::bridge_kernels::pathsOf(kernel)) {
        if (path != Path::portable) {
            paths.push_back(path);
        }
    }
    return paths;
}

// Each benchmark on the default threads (argument 0) and on one (a core's own rate).
template <typename... Arguments>
void add(const std::string& name, void (*function)(benchmark::State&, Path, Arguments...), Path path,
         Arguments... arguments) {
    benchmark::RegisterBenchmark(name.c_str(), function, path, arguments...)
        ->ArgName("threads")
        ->Arg(0)
        ->Arg(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void registerAll() {
    for (const Path path : timedPaths(Kernel::int8Product)) {
        const std::string name = std::string("int8/") + nameOf(path);
        add(name + "/prompt 2048x3584x1024", int8Product, path, 2048, 3584, 1024, 1);
        add(name + "/prompt, two parts 2048x1024x3584", int8Product, path, 2048, 1024, 3584, 2);
        add(name + "/token 1x3584x1024", int8Product, path, 1, 3584, 1024, 1);
        add(name + "/output layer 1x248320x1024", int8Product, path, 1, 248320, 1024, 1);
    }
    for (const Path path : {Path::avx512Vnni, Path::avx2}) {
        const std::string name = std::string("language model/") + nameOf(path);
        benchmark::RegisterBenchmark((name + "/a token after 2800").c_str(), textModelForward, path, 2800, 1)
            ->ArgName("threads")
            ->Arg(4)
            ->Arg(8)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/a prompt chunk of 512").c_str(), textModelForward, path, 0,
                                     512)
            ->ArgName("threads")
            ->Arg(8)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const Path path : timedPaths(Kernel::gatedDelta)) {
        const std::string name = std::string("gated delta/") + nameOf(path);
        add(name + "/prompt chunk of 512", gatedDelta, path, 512);
        add(name + "/token", gatedDelta, path, 1);
    }
    for (const Path path : timedPaths(Kernel::visionAttention)) {
        const std::string name = std::string("vision attention/") + nameOf(path);
        add(name + "/five frames of 2040 patches", visionAttention, path, 5, 2040);
    }
    for (const Path path : timedPaths(Kernel::floatProduct)) {
        const std::string name = std::string("float/") + nameOf(path);
        add(name + "/fc1 10200x3072x768", floatProduct, path, 10200, 3072, 768, 768);
        add(name + "/fc2 10200x768x3072", floatProduct, path, 10200, 768, 3072, 3072);
        add(name + "/fc2 10200x768x3072, rows 3088 apart", floatProduct, path, 10200, 768, 3072, 3088);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
