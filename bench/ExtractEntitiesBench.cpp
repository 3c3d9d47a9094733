// ExtractEntitiesBench.cpp: the recorder's call, extractEntities with its ten labels at threshold 0.5
// (confidence on, offsets off), at base size: hidden 768, 12 encoder layers, span width 8, 20 count
// classes, a vocabulary of 128011 rows, random weights from a fixed seed in inference mode. The
// tokenizer is synthetic but base-sized (128000 pieces and GLiNER2's eleven added tokens at 128000 …
// 128010), made so that the fixed observation reads as 70 tokens: 28 of the schema prompt, the
// separator, and 41 of the text's 31 words (ten of them two pieces). The count predictor is set to
// see one entity, so the whole span path runs. Layout and results are checked before timing.
//
// Two ways in, as the recorder's callers use the extractor:
//   oneDescription/threads:<n>          one observation alone, as the frame analyzer asks for it;
//   backfillBatch/size:<s>/threads:<n>  the backfiller's batch of 50 descriptions (18 to 31 words
//                                       each), encoded s at a time, padded to each batch's longest.
// n is the runtime's compute thread count (Kernels/ThreadCount.h), 0 for its default.
// Each reports per description, from the same run: wall_ms; cpu_ms, the processor time of every
// thread of the process, and cpu_per_wall; limit_ms, the description's counted FLOPs at the best rate
// of squareProductLimit with as many threads, and x_limit = wall_ms / limit_ms. backfillBatch also
// reports x_one, the time of the whole batch over the median time of one description alone with as
// many threads.
//
// FLOPs counted (ModelFlops.h): the encoder over the description's own tokens (padding not counted),
// the span marker over its words, and the entity prompt's count and score heads: about 15 GFLOP for
// the 70-token observation. The weight-only work the encoder and the span marker keep between calls
// is done by the untimed first call. squareProductLimit/threads:<n>, which runs first, is OpenBLAS's
// cblas_sgemm on 2048² matrices with n threads, the machine's product ceiling; openblasSgemmShape is
// the encoder's largest product for the observation, [70, 768] by [768, 3072], on one thread.
#include "MatmulLimit.h"
#include "ModelFlops.h"

#include <Kernels/ThreadCount.h>
#include <Model/GLiNER2.h>
#include <Processor/SchemaTransformer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::ExtractionResult;
using gliner2::GLiNER2;
using gliner2::MappedIndex;
using gliner2::SegmentType;

const std::vector<std::string> kRecorderLabels = {
    "software tool", "app",      "company", "website",  "programming language",
    "framework",     "platform", "person",  "location", "event"};

// A description as the vision model writes them: 31 words with the final full stop.
constexpr const char* kObservation =
    "The user is editing the span decoder in VS Code, reading the mlx docs in Firefox and asking Ana on "
    "Slack "
    "about the GLiNER2 port of Orvalen for today";
constexpr int kSchemaTokens = 28;
constexpr int kTextTokens = 41;
constexpr int kWords = 31;
constexpr int kVocabularyPieces = 128000;
constexpr int kBackfillDescriptions = 50;

// The pieces the prompt and the observation need; everything else is filler no text can match.
std::string syntheticTokenizerJson() {
    const std::vector<std::string> wholeWords = {
        "(",           ")",        "entities",  "software", "tool",   "app",      "company", "website",
        "programming", "language", "framework", "platform", "person", "location", "event",   "the",
        "user",        "is",       "span",      "in",       "vs",     "code",     ",",       "mlx",
        "and",         "ana",      "on",        "about",    "port",   "of",       "for",     "."};
    const std::vector<std::pair<std::string, std::string>> twoPieceWords = {
        {"edit", "ing"}, {"deco", "der"}, {"read", "ing"}, {"fire", "fox"}, {"ask", "ing"},
        {"gli", "ner2"}, {"orv", "alen"}, {"to", "day"},   {"do", "cs"},    {"sla", "ck"}};
    nlohmann::json vocab =
        nlohmann::json::array({{"[PAD]", 0.0}, {"[CLS]", 0.0}, {"[SEP]", 0.0}, {"[UNK]", 0.0}});
    for (const std::string& word : wholeWords) {
        vocab.push_back({"\u2581" + word, -8.0});
    }
    for (const auto& [head, tail] : twoPieceWords) {
        vocab.push_back({"\u2581" + head, -9.0});
        if (std::none_of(vocab.begin(), vocab.end(),
                         [&](const nlohmann::json& piece) { return piece[0] == tail; })) {
            vocab.push_back({tail, -9.0});
        }
    }
    while (vocab.size() < kVocabularyPieces) {
        vocab.push_back({"\u27e8" + std::to_string(vocab.size()) + "\u27e9", -12.0});
    }
    const std::vector<std::string> added = {"[MASK]",    "[SEP_STRUCT]", "[SEP_TEXT]",   "[P]",
                                            "[C]",       "[E]",          "[R]",          "[L]",
                                            "[EXAMPLE]", "[OUTPUT]",     "[DESCRIPTION]"};
    nlohmann::json addedTokens = nlohmann::json::array();
    for (std::size_t index = 0; index < added.size(); ++index) {
        addedTokens.push_back({{"id", kVocabularyPieces + static_cast<int>(index)},
                               {"content", added[index]},
                               {"special", true}});
    }
    return nlohmann::json{{"added_tokens", addedTokens}, {"model", {{"type", "Unigram"}, {"vocab", vocab}}}}
        .dump();
}

// The base configuration; random weights, inference mode, and a count predictor that sees one entity.
// Built once for the whole run: its random initialisation takes seconds.
const GLiNER2& baseSizeModel() {
    static const std::unique_ptr<GLiNER2> model = [] {
        mx::random::seed(42);
        const gliner2::config::ExtractorConfig config;
        auto built = std::make_unique<GLiNER2>(
            config, gliner2::SchemaTransformer(gliner2::UnigramTokenizer(syntheticTokenizerJson()),
                                               config.tokenPooling));
        std::vector<float> bias(static_cast<std::size_t>(config.maxCount), 0.0f);
        bias[1] = 20.0f;
        built->model().loadModelWeights(
            {{"countPred.layers.1.bias",
              mx::array(bias.begin(), {static_cast<int>(bias.size())}, mx::float32)}});
        built->model().train(false);
        return built;
    }();
    return *model;
}

gliner2::Schema recorderSchema() {
    gliner2::Schema schema;
    schema.entities(kRecorderLabels);
    return schema;
}

gliner2::TransformedRecord recordOf(const GLiNER2& model, const std::string& text) {
    return model.processor().transform(gliner2::SchemaTransformer::normalizeText(text),
                                       recorderSchema().build());
}

// The record reads as the benchmark promises: 28 prompt tokens, the separator, 41 text tokens, 31 words.
bool layoutAsPromised(const GLiNER2& model) {
    const gliner2::TransformedRecord record = recordOf(model, kObservation);
    const auto count = [&](SegmentType segment) {
        return std::count_if(record.mappedIndices.begin(), record.mappedIndices.end(),
                             [&](const MappedIndex& mapped) { return mapped.segmentType == segment; });
    };
    return count(SegmentType::schema) == kSchemaTokens && count(SegmentType::sep) == 1 &&
           count(SegmentType::text) == kTextTokens && record.startTokenIdx.size() == kWords;
}

bool everyLabelAnswered(const ExtractionResult& result) {
    const auto entities = result.find("entities");
    const gliner2::ResultValue::Mapping* byLabel =
        entities == result.end() ? nullptr : entities->second.asMapping();
    return byLabel != nullptr && byLabel->size() == kRecorderLabels.size();
}

// Fifty descriptions of 18 to 31 words: the observation's words, each description starting at another
// word and taking another length, so that a batch pads its records to different lengths.
const std::vector<std::string>& backfillDescriptions() {
    static const std::vector<std::string> descriptions = [] {
        std::vector<std::string> words;
        std::istringstream stream(kObservation);
        for (std::string word; stream >> word;) {
            words.push_back(word);
        }
        std::vector<std::string> texts;
        for (int index = 0; index < kBackfillDescriptions; ++index) {
            const std::size_t length = 18 + static_cast<std::size_t>(index * 7) % 14;
            std::string text;
            for (std::size_t word = 0; word < length; ++word) {
                text +=
                    (word ? " " : "") + words[(static_cast<std::size_t>(index) * 3 + word) % words.size()];
            }
            texts.push_back(text);
        }
        return texts;
    }();
    return descriptions;
}

// The counted FLOPs of one description's extraction, at its own length.
double descriptionFlops(const GLiNER2& model, const std::string& text) {
    const gliner2::TransformedRecord record = recordOf(model, text);
    const gliner2::config::ExtractorConfig& config = model.config();
    const int hidden = static_cast<int>(config.hiddenSize);
    const int width = static_cast<int>(config.maxWidth);
    const int words = static_cast<int>(record.startTokenIdx.size());
    return bench::encoderFlops(gliner2::encoder::DeBERTaConfig::gliner2Base(),
                               static_cast<int>(record.inputIds.size())) +
           bench::spanMarkerFlops(hidden, words, width) +
           bench::spanPromptFlops(hidden, static_cast<int>(config.maxCount),
                                  static_cast<int>(kRecorderLabels.size()), 1, words, width);
}

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// What the run has measured so far, by thread count: the best square-product rate and each
// repetition's time of one description alone.
std::map<int, double> squareProductRate;  // FLOP/s
std::map<int, std::vector<double>> oneDescriptionSeconds;

// The compute thread count a benchmark argument asks for, made the runtime's.
int useThreads(std::int64_t argument) {
    const int threads = argument > 0 ? static_cast<int>(argument) : gliner2::kernels::defaultThreadCount();
    gliner2::kernels::setThreadCount(threads);
    return threads;
}

// Times `work` (which extracts `descriptions` descriptions of `flops` FLOPs in all) and reports the
// per-description counters of the file comment. Returns the wall time of one run of `work`.
template <typename Work>
double timeDescriptions(benchmark::State& state, int threads, int descriptions, double flops, Work work) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    for (auto _ : state) {
        work();
    }
    const double processor = processorSeconds() - processorStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double runs = static_cast<double>(state.iterations());
    const double wallPerDescription = wall / runs / descriptions;
    state.counters["wall_ms"] = wallPerDescription * 1e3;
    state.counters["cpu_ms"] = processor / runs / descriptions * 1e3;
    state.counters["cpu_per_wall"] = processor / wall;
    if (squareProductRate.contains(threads)) {
        const double limit = flops / descriptions / squareProductRate[threads];
        state.counters["limit_ms"] = limit * 1e3;
        state.counters["x_limit"] = wallPerDescription / limit;
    }
    state.counters["GFLOP"] = bench::gigaflopsPerSecond(flops);
    state.counters["threads"] = threads;
    return wall / runs;
}

void squareProductLimit(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    openblas_set_num_threads(threads);
    const double rate = bench::timeSgemm(state, bench::kMatmulSize, bench::kMatmulSize, bench::kMatmulSize);
    squareProductRate[threads] = std::max(squareProductRate[threads], rate);
    openblas_set_num_threads(1);  // as the runtime keeps it
}

void oneDescription(benchmark::State& state) {
    const GLiNER2& model = baseSizeModel();
    const int threads = useThreads(state.range(0));
    if (!layoutAsPromised(model)) {
        state.SkipWithError("the observation is not 28 + 1 + 41 tokens in 31 words");
        return;
    }
    // The first call also computes what depends only on the weights, which later calls reuse.
    if (!everyLabelAnswered(model.extractEntities(kObservation, kRecorderLabels, 0.5f, true, false))) {
        state.SkipWithError("the entity prompt did not decode all ten labels");
        return;
    }
    oneDescriptionSeconds[threads].push_back(
        timeDescriptions(state, threads, 1, descriptionFlops(model, kObservation), [&] {
            benchmark::DoNotOptimize(model.extractEntities(kObservation, kRecorderLabels, 0.5f, true, false));
        }));
}

void backfillBatch(benchmark::State& state) {
    const GLiNER2& model = baseSizeModel();
    const std::vector<std::string>& texts = backfillDescriptions();
    const int batchSize = static_cast<int>(state.range(0));
    const int threads = useThreads(state.range(1));
    const gliner2::Schema schema = recorderSchema();
    const std::vector<ExtractionResult> first =
        model.batchExtract(texts, schema, batchSize, 0.5f, true, false);
    if (first.size() != texts.size() || !std::all_of(first.begin(), first.end(), everyLabelAnswered)) {
        state.SkipWithError("a description of the batch did not decode all ten labels");
        return;
    }
    double flops = 0.0;
    for (const std::string& text : texts) {
        flops += descriptionFlops(model, text);
    }
    const double batchSeconds = timeDescriptions(state, threads, static_cast<int>(texts.size()), flops, [&] {
        benchmark::DoNotOptimize(model.batchExtract(texts, schema, batchSize, 0.5f, true, false));
    });
    if (oneDescriptionSeconds.contains(threads)) {
        state.counters["x_one"] = batchSeconds / median(oneDescriptionSeconds[threads]);
    }
}

// The best repetition is the machine's limit: take the smallest time and the largest rate.
double smallest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}
double largest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

}  // namespace

BENCHMARK(squareProductLimit)
    ->ArgName("threads")
    ->DenseRange(1, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);
BENCHMARK(oneDescription)
    ->ArgName("threads")
    ->DenseRange(1, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);
BENCHMARK(backfillBatch)
    ->ArgNames({"size", "threads"})
    ->ArgsProduct({{1, 4, 8, 16, 50}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);
BENCHMARK(bench::openblasSgemmShape)
    ->Args({kSchemaTokens + 1 + kTextTokens, 3072, 768})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

BENCHMARK_MAIN();
