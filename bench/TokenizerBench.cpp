// TokenizerBench.cpp: the GLiNER2 input path of one observation, on a synthetic base-size unigram
// vocabulary (128,000 pieces from a fixed seed, so runs compare across commits): tokenizing a
// one-line screen description, building the model input of that line under the recorder's entity
// schema (every prompt element and word tokenised on its own, as extraction does), and loading the
// vocabulary from its tokenizer.json. Answers are checked before timing, so a fast wrong result
// fails.
#include <Processor/Schema.h>
#include <Processor/SchemaTransformer.h>
#include <Tokenizer/UnigramTokenizer.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using gliner2::UnigramTokenizer;

constexpr std::uint32_t kSeed = 20260521;
constexpr std::size_t kVocabularySize = 128000;

// A typical description from the vision-language model: about 20 words, about 40 pieces.
constexpr const char* kDescription =
    "Editing the GLiNER2 tokenizer benchmark in VS Code while a terminal runs ninja and GitHub "
    "shows pull request #42 for orvalen-query";

// Common words as whole pieces, every printable ASCII character alone and after "▁", and random
// sub-words (half of them word starts) up to the vocabulary size, scored like a trained model:
// frequent pieces near -5, rare ones down to -16.
std::string syntheticTokenizerJson() {
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<float> rareScore(-16.0f, -9.0f);
    std::uniform_real_distribution<float> commonScore(-7.0f, -4.0f);
    std::uniform_int_distribution<int> length(2, 7);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);

    nlohmann::json vocab = nlohmann::json::array();
    std::set<std::string> seen;
    const auto add = [&](const std::string& piece, float score) {
        if (seen.insert(piece).second) {
            vocab.push_back({piece, score});
        }
    };
    for (const char* special : {"[PAD]", "[CLS]", "[SEP]", "[UNK]"}) {
        add(special, 0.0f);
    }
    for (const char* word :
         {"the",  "in",   "a",        "while", "and",  "for", "editing", "shows", "runs", "request",
          "pull", "code", "terminal", "query", "with", "of",  "to",      "is",    "on",   "file"}) {
        add(std::string("\u2581") + word, commonScore(random));
    }
    for (char c = 0x21; c < 0x7F; ++c) {
        add(std::string(1, c), rareScore(random));
        add("\u2581" + std::string(1, c), rareScore(random));
    }
    while (vocab.size() < kVocabularySize) {
        std::string piece = random() % 2 == 0 ? "\u2581" : "";
        for (int i = length(random); i > 0; --i) {
            piece += letters[letter(random)];
        }
        add(piece, rareScore(random));
    }
    nlohmann::json addedTokens = nlohmann::json::array();
    int id = static_cast<int>(kVocabularySize);
    for (const char* special : {"[MASK]", "[SEP_STRUCT]", "[SEP_TEXT]", "[P]", "[C]", "[E]", "[R]", "[L]",
                                "[EXAMPLE]", "[OUTPUT]", "[DESCRIPTION]"}) {
        addedTokens.push_back({{"id", id++}, {"content", special}, {"special", true}});
    }
    return nlohmann::json{{"model", {{"type", "Unigram"}, {"vocab", vocab}}}, {"added_tokens", addedTokens}}
        .dump();
}

const std::string& tokenizerJson() {
    static const std::string json = syntheticTokenizerJson();
    return json;
}

const UnigramTokenizer& syntheticTokenizer() {
    static const UnigramTokenizer tokenizer{tokenizerJson()};
    return tokenizer;
}

// Every character of the description is a piece, so the ids decode back to the text exactly.
bool tokenizesCorrectly(benchmark::State& state, const UnigramTokenizer& tokenizer) {
    const std::vector<gliner2::TokenId> ids = tokenizer.encode(kDescription);
    state.counters["pieces"] = static_cast<double>(ids.size());
    if (tokenizer.decode(ids) != kDescription || ids.size() < 25 || ids.size() > 80) {
        state.SkipWithError("the description does not tokenize into about 40 pieces that decode back");
        return false;
    }
    return true;
}

void tokenizeOneDescription(benchmark::State& state) {
    const UnigramTokenizer& tokenizer = syntheticTokenizer();
    if (!tokenizesCorrectly(state, tokenizer)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer.tokenize(kDescription));
    }
}
BENCHMARK(tokenizeOneDescription)->Unit(benchmark::kMicrosecond);

void transformOneDescriptionUnderTheEntitySchema(benchmark::State& state) {
    const gliner2::SchemaTransformer transformer(syntheticTokenizer(), gliner2::TokenPoolingType::first);
    const gliner2::SchemaMap schema =
        gliner2::Schema()
            .entities(std::vector<std::string>{"software tool", "app", "company", "website",
                                               "programming language", "framework", "platform", "person",
                                               "location", "event"})
            .build();
    const gliner2::TransformedRecord record = transformer.transform(kDescription, schema);
    state.counters["ids"] = static_cast<double>(record.inputIds.size());
    if (record.numSchemas() != 1 || record.textTokens.size() != 23 ||
        record.mappedIndices.size() != record.inputIds.size()) {
        state.SkipWithError("the record does not hold one prompt and the description's 23 words");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(transformer.transform(kDescription, schema));
    }
}
BENCHMARK(transformOneDescriptionUnderTheEntitySchema)->Unit(benchmark::kMicrosecond);

void loadTheVocabulary(benchmark::State& state) {
    const std::string& json = tokenizerJson();
    for (auto _ : state) {
        const UnigramTokenizer tokenizer{json};
        if (tokenizer.vocabSize() != kVocabularySize) {
            state.SkipWithError("the vocabulary lost pieces");
            return;
        }
    }
}
BENCHMARK(loadTheVocabulary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
