// ExtractorBench.cpp: the extractor's span steps for one observation at base size (hidden 768,
// widest span 8, 20 count classes), in inference mode with random weights from a fixed seed: the
// span table and span vectors of a 20-word text (computeSpanRep), then the count prediction and
// the span scores of the recorder's entity prompt (ten labels, one instance; computeSpanScores).
// This is what extraction adds to the encoder pass (EncoderBench.cpp) for each text. The scores'
// shape and range are checked before timing, so a fast wrong answer fails.
//
// FLOPs counted as the marker computes them (ModelFlops.h's spanMarkerFlops, about 1.3 GFLOP); the
// count heads and the scores are small beside them and not counted. Beside it, the machine's matmul
// ceiling.
#include "MatmulLimit.h"
#include "ModelFlops.h"

#include <Model/Extractor.h>

#include <mlx/mlx.h>

namespace {

namespace mx = mlx::core;
using gliner2::Extractor;
using gliner2::config::ExtractorConfig;

constexpr int kWords = 20;
constexpr int kLabels = 10;

// The base configuration, with a small vocabulary: the word embeddings play no part here.
ExtractorConfig baseHeadsConfig() {
    ExtractorConfig config;
    config.vocabSize = 1000;
    return config;
}

bool scoresLookRight(const mx::array& scores, const Extractor& extractor) {
    if (scores.shape() != mx::Shape{1, kLabels, kWords, extractor.maxWidth()}) {
        return false;
    }
    mx::array lowest = mx::min(scores);
    mx::array highest = mx::max(scores);
    mx::eval(lowest, highest);
    return lowest.item<float>() > 0.0f && highest.item<float>() < 1.0f;
}

void spanStepsFor20Words10Labels(benchmark::State& state) {
    mx::random::seed(42);
    Extractor extractor(baseHeadsConfig());
    extractor.train(false);
    const int hidden = extractor.hiddenSize();
    const mx::array words = mx::random::normal({kWords, hidden});
    const mx::array schema = mx::random::normal({1 + kLabels, hidden});
    mx::eval(words, schema);
    const auto steps = [&] {
        const gliner2::SpanInfo spans = extractor.computeSpanRep(words);
        const mx::array countLogits = extractor.countPred()(mx::slice(schema, {0, 0}, {1, hidden}));
        mx::eval(countLogits);  // the pipeline reads the count back before it scores
        return extractor.computeSpanScores(spans, schema, 1);
    };
    const mx::array first = steps();
    if (!scoresLookRight(first, extractor)) {
        state.SkipWithError("the span scores are not [1, 10, 20, 8] probabilities");
        return;
    }
    for (auto _ : state) {
        mx::array scores = steps();
        mx::eval(scores);
    }
    state.counters["GFLOP"] =
        bench::gigaflopsPerSecond(bench::spanMarkerFlops(hidden, kWords, extractor.maxWidth()));
    bench::reportBlasThreads(state);
}

}  // namespace

BENCHMARK(spanStepsFor20Words10Labels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench::mlxMatmul2048)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
