// ExtractEntitiesBench.cpp: the recorder's call, extractEntities with its ten labels at threshold 0.5
// (confidence on, offsets off), at base size: hidden 768, 12 encoder layers, span width 8, 20 count
// classes, a vocabulary of 128011 rows, random weights from a fixed seed in inference mode. The
// tokenizer is synthetic but base-sized (128000 pieces and GLiNER2's eleven added tokens at 128000 …
// 128010), made so that the fixed observation reads as 70 tokens: 28 of the schema prompt, the
// separator, and 41 of the text's 31 words (ten of them two pieces). The count predictor is set to
// see one entity, so the whole span path runs. Layout and result are checked before timing.
//
// FLOPs counted (ModelFlops.h): the encoder over 70 tokens, the span marker over 31 words, and the
// entity prompt's count and score heads: about 15 GFLOP. The weight-only work the encoder and the
// span marker keep between calls is done by the untimed first call. Beside it, in the same run, the
// machine's float32 ceiling: OpenBLAS's cblas_sgemm on 2048² matrices with the same threads, whose
// best repetition is the limit the goal reads against (within 2x); and cblas_sgemm on the encoder's
// largest product for this text, [70, 768] by [768, 3072], the ceiling for the shapes it multiplies.
#include "MatmulLimit.h"
#include "ModelFlops.h"

#include <Model/GLiNER2.h>
#include <Processor/SchemaTransformer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::ExtractionResult;
using gliner2::GLiNER2;
using gliner2::MappedIndex;
using gliner2::SegmentType;

const std::vector<std::string> kRecorderLabels = {"software tool", "app",      "company", "website",
                                                  "programming language", "framework", "platform",
                                                  "person",        "location", "event"};

// A description as the vision model writes them: 31 words with the final full stop.
constexpr const char* kObservation =
    "The user is editing the span decoder in VS Code, reading the mlx docs in Firefox and asking Ana on Slack "
    "about the GLiNER2 port of Orvalen for today";
constexpr int kSchemaTokens = 28;
constexpr int kTextTokens = 41;
constexpr int kWords = 31;
constexpr int kVocabularyPieces = 128000;

// The pieces the prompt and the observation need; everything else is filler no text can match.
std::string syntheticTokenizerJson() {
    const std::vector<std::string> wholeWords = {
        "(",     ")",    "entities", "software", "tool", "app",  "company", "website", "programming",
        "language", "framework", "platform", "person", "location", "event", "the", "user", "is", "span",
        "in",    "vs",   "code",     ",",        "mlx",  "and",  "ana",     "on",      "about",
        "port",  "of",   "for",      "."};
    const std::vector<std::pair<std::string, std::string>> twoPieceWords = {
        {"edit", "ing"}, {"deco", "der"}, {"read", "ing"}, {"fire", "fox"}, {"ask", "ing"},
        {"gli", "ner2"}, {"orv", "alen"}, {"to", "day"},   {"do", "cs"},    {"sla", "ck"}};
    nlohmann::json vocab = nlohmann::json::array({{"[PAD]", 0.0}, {"[CLS]", 0.0}, {"[SEP]", 0.0}, {"[UNK]", 0.0}});
    for (const std::string& word : wholeWords) {
        vocab.push_back({"\u2581" + word, -8.0});
    }
    for (const auto& [head, tail] : twoPieceWords) {
        vocab.push_back({"\u2581" + head, -9.0});
        if (std::none_of(vocab.begin(), vocab.end(), [&](const nlohmann::json& piece) { return piece[0] == tail; })) {
            vocab.push_back({tail, -9.0});
        }
    }
    while (vocab.size() < kVocabularyPieces) {
        vocab.push_back({"\u27e8" + std::to_string(vocab.size()) + "\u27e9", -12.0});
    }
    const std::vector<std::string> added = {"[MASK]", "[SEP_STRUCT]", "[SEP_TEXT]", "[P]",      "[C]",         "[E]",
                                            "[R]",    "[L]",          "[EXAMPLE]",  "[OUTPUT]", "[DESCRIPTION]"};
    nlohmann::json addedTokens = nlohmann::json::array();
    for (std::size_t index = 0; index < added.size(); ++index) {
        addedTokens.push_back({{"id", kVocabularyPieces + static_cast<int>(index)}, {"content", added[index]},
                               {"special", true}});
    }
    return nlohmann::json{{"added_tokens", addedTokens}, {"model", {{"type", "Unigram"}, {"vocab", vocab}}}}.dump();
}

// The base configuration; random weights, inference mode, and a count predictor that sees one entity.
std::unique_ptr<GLiNER2> baseSizeModel() {
    mx::random::seed(42);
    const gliner2::config::ExtractorConfig config;
    auto model = std::make_unique<GLiNER2>(
        config, gliner2::SchemaTransformer(gliner2::UnigramTokenizer(syntheticTokenizerJson()), config.tokenPooling));
    std::vector<float> bias(static_cast<std::size_t>(config.maxCount), 0.0f);
    bias[1] = 20.0f;
    model->model().loadModelWeights(
        {{"countPred.layers.1.bias", mx::array(bias.begin(), {static_cast<int>(bias.size())}, mx::float32)}});
    model->model().train(false);
    return model;
}

// The record reads as the benchmark promises: 28 prompt tokens, the separator, 41 text tokens, 31 words.
bool layoutAsPromised(const GLiNER2& model) {
    gliner2::Schema schema;
    schema.entities(kRecorderLabels);
    const gliner2::TransformedRecord record =
        model.processor().transform(gliner2::SchemaTransformer::normalizeText(kObservation), schema.build());
    const auto count = [&](SegmentType segment) {
        return std::count_if(record.mappedIndices.begin(), record.mappedIndices.end(),
                             [&](const MappedIndex& mapped) { return mapped.segmentType == segment; });
    };
    return count(SegmentType::schema) == kSchemaTokens && count(SegmentType::sep) == 1 &&
           count(SegmentType::text) == kTextTokens && record.startTokenIdx.size() == kWords;
}

bool everyLabelAnswered(const ExtractionResult& result) {
    const auto entities = result.find("entities");
    const gliner2::ResultValue::Mapping* byLabel = entities == result.end() ? nullptr : entities->second.asMapping();
    return byLabel != nullptr && byLabel->size() == kRecorderLabels.size();
}

void extractEntitiesOfOneObservation(benchmark::State& state) {
    const std::unique_ptr<GLiNER2> model = baseSizeModel();
    if (!layoutAsPromised(*model)) {
        state.SkipWithError("the observation is not 28 + 1 + 41 tokens in 31 words");
        return;
    }
    // The first call also computes what depends only on the weights, which later calls reuse.
    if (!everyLabelAnswered(model->extractEntities(kObservation, kRecorderLabels, 0.5f, true, false))) {
        state.SkipWithError("the entity prompt did not decode all ten labels");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(model->extractEntities(kObservation, kRecorderLabels, 0.5f, true, false));
    }
    const gliner2::config::ExtractorConfig& config = model->config();
    const int hidden = static_cast<int>(config.hiddenSize);
    const int width = static_cast<int>(config.maxWidth);
    const double flops = bench::encoderFlops(gliner2::encoder::DeBERTaConfig::gliner2Base(), kSchemaTokens + 1 + kTextTokens) +
                         bench::spanMarkerFlops(hidden, kWords, width) +
                         bench::spanPromptFlops(hidden, static_cast<int>(config.maxCount),
                                                static_cast<int>(kRecorderLabels.size()), 1, kWords, width);
    state.counters["GFLOP"] = bench::gigaflopsPerSecond(flops);
    bench::reportBlasThreads(state);
}

// The best repetition is the machine's limit: take the smallest time and the largest rate.
double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace

BENCHMARK(extractEntitiesOfOneObservation)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);
BENCHMARK(bench::openblasSgemm2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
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
