// ExtractorConfigTests.cpp: reading a model's config.json: the defaults, the exact keys, the lenient
// enumeration texts, the strict JSON types, the size ranges that keep a bad file from breaking the
// model later, and the printable form.
#include <Config/ExtractorConfig.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using gliner2::config::ExtractorConfig;
using gliner2::config::ExtractorConfigError;
using CountingLayer = ExtractorConfig::CountingLayerType;
using TokenPooling = ExtractorConfig::TokenPoolingType;
using Kind = ExtractorConfigError::Kind;

ExtractorConfig withDefaults(void (*change)(ExtractorConfig&)) {
    ExtractorConfig config;
    change(config);
    return config;
}

struct LoadCase {
    const char* name;
    std::string json;
    ExtractorConfig expected;
};

TEST(ExtractorConfig, FillsDefaultsAndReadsExactlyItsSixKeys) {
    const LoadCase cases[] = {
        {"empty object: every default", "{}", ExtractorConfig{}},
        {"null counts as missing", R"({"max_width": null, "model_name": null, "vocab_size": null})", {}},
        {"max_width 12", R"({"max_width": 12})", withDefaults([](ExtractorConfig& c) { c.maxWidth = 12; })},
        {"camel-case maxWidth is an unknown key", R"({"maxWidth": 3})", {}},
        {"count_lstm", R"({"counting_layer": "count_lstm"})",
         withDefaults([](ExtractorConfig& c) { c.countingLayer = CountingLayer::countLSTM; })},
        {"count_lstm_moe", R"({"counting_layer": "count_lstm_moe"})",
         withDefaults([](ExtractorConfig& c) { c.countingLayer = CountingLayer::countLSTMMoE; })},
        {"unknown counting layer gives count_lstm_v2", R"({"counting_layer": "gru"})", {}},
        {"mean", R"({"token_pooling": "mean"})",
         withDefaults([](ExtractorConfig& c) { c.tokenPooling = TokenPooling::mean; })},
        {"max", R"({"token_pooling": "max"})",
         withDefaults([](ExtractorConfig& c) { c.tokenPooling = TokenPooling::max; })},
        {"MEAN in capitals gives first", R"({"token_pooling": "MEAN"})", {}},
        {"every key", R"({"model_name": "m", "max_width": 64, "counting_layer": "count_lstm_v2",
                          "token_pooling": "first", "hidden_size": 48, "vocab_size": 256, "extra": [1]})",
         withDefaults([](ExtractorConfig& c) {
             c.modelName = "m";
             c.maxWidth = 64;
             c.hiddenSize = 48;
             c.vocabSize = 256;
         })},
        {"max_count and span_dropout are never read",
         R"({"max_count": 5, "span_dropout": 0.5,
                                                          "maxCount": 5, "spanDropout": 0.5})",
         {}},
        {"smallest sizes", R"({"max_width": 1, "hidden_size": 12, "vocab_size": 1})",
         withDefaults([](ExtractorConfig& c) {
             c.maxWidth = 1;
             c.hiddenSize = 12;
             c.vocabSize = 1;
         })},
        {"largest sizes", R"({"hidden_size": 4092, "vocab_size": 16777216})",
         withDefaults([](ExtractorConfig& c) {
             c.hiddenSize = 4092;
             c.vocabSize = 16777216;
         })},
        {"unrelated deep nesting is ignored",
         R"({"x": )" + std::string(10000, '[') + std::string(10000, ']') + "}",
         {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractorConfig config = ExtractorConfig::load(std::string_view(c.json));
        EXPECT_EQ(config, c.expected);
        EXPECT_EQ(config.maxCount, 20);
        EXPECT_FLOAT_EQ(config.spanDropout, 0.1f);
    }
}

struct RefusalCase {
    const char* name;
    std::string json;
    Kind kind;
};

TEST(ExtractorConfig, RefusesWrongTypesAndSizesTheModelCannotUse) {
    const RefusalCase cases[] = {
        {"not JSON", "{\"max_width\": ", Kind::notDecodable},
        {"empty file", "", Kind::notDecodable},
        {"root a list", "[8]", Kind::notDecodable},
        {"max_width as text", R"({"max_width": "8"})", Kind::notDecodable},
        {"model_name as a number", R"({"model_name": 5})", Kind::notDecodable},
        {"hidden_size as text", R"({"hidden_size": "768"})", Kind::notDecodable},
        {"hidden_size with a fraction", R"({"hidden_size": 768.5})", Kind::notDecodable},
        {"max_width true", R"({"max_width": true})", Kind::notDecodable},
        {"vocab_size past 64 bits", R"({"vocab_size": 18446744073709551615})", Kind::notDecodable},
        {"token_pooling as a list", R"({"token_pooling": ["mean"]})", Kind::notDecodable},
        {"wrong type beside a good key", R"({"max_width": 4, "counting_layer": 2})", Kind::notDecodable},
        {"max_width 0 would divide by zero", R"({"max_width": 0})", Kind::invalidConfig},
        {"max_width negative", R"({"max_width": -3})", Kind::invalidConfig},
        {"max_width 65", R"({"max_width": 65})", Kind::invalidConfig},
        {"hidden_size twelve heads do not divide", R"({"hidden_size": 100})", Kind::invalidConfig},
        {"hidden_size below twelve", R"({"hidden_size": 0})", Kind::invalidConfig},
        {"hidden_size above 4096", R"({"hidden_size": 4104})", Kind::invalidConfig},
        {"vocab_size 0", R"({"vocab_size": 0})", Kind::invalidConfig},
        {"vocab_size above 2^24", R"({"vocab_size": 16777217})", Kind::invalidConfig},
        {"vocab_size huge", R"({"vocab_size": 9223372036854775807})", Kind::invalidConfig},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ExtractorConfig::load(std::string_view(c.json));
            ADD_FAILURE() << "loaded";
        } catch (const ExtractorConfigError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
}

TEST(ExtractorConfig, ReadsTheFileOrSaysWhyNot) {
    const orvalen::testing::TemporaryHome folder;
    const auto file = folder.writeFile("model/config.json", R"({"hidden_size": 48, "vocab_size": 300})");
    const ExtractorConfig config = ExtractorConfig::load(file);
    EXPECT_EQ(config.hiddenSize, 48);
    EXPECT_EQ(config.vocabSize, 300);

    const std::pair<const char*, std::filesystem::path> unreadable[] = {
        {"missing file", folder.path() / "model" / "absent.json"},
        {"a folder", folder.path() / "model"},
    };
    for (const auto& [name, path] : unreadable) {
        SCOPED_TRACE(name);
        try {
            ExtractorConfig::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const ExtractorConfigError& error) {
            EXPECT_EQ(error.kind(), Kind::unreadableFile) << error.what();
        }
    }
}

TEST(ExtractorConfig, DerivesTheHeadSizes) {
    const ExtractorConfig config = ExtractorConfig::load(std::string_view(R"({"hidden_size": 48})"));
    EXPECT_EQ(config.classifierIntermediateDim(), 96);
    EXPECT_EQ(config.countPredIntermediateDim(), 96);
    EXPECT_EQ(ExtractorConfig::kSpanProjectionExpansion, 4);
    EXPECT_EQ(ExtractorConfig::kDownscaledHiddenSize, 128);
    EXPECT_EQ(ExtractorConfig::kDownscaledNumHeads, 4);
    EXPECT_EQ(ExtractorConfig::kDownscaledNumLayers, 2);
    EXPECT_EQ(ExtractorConfig::kDownscaledFeedforwardDim, 256);
}

TEST(ExtractorConfig, DescribesItselfInSevenLines) {
    EXPECT_EQ(ExtractorConfig{}.description(),
              "ExtractorConfig:\n"
              "  Encoder model      : microsoft/deberta-v3-base\n"
              "  Counting layer     : count_lstm_v2\n"
              "  Token pooling      : first\n"
              "  Hidden size        : 768\n"
              "  Max width          : 8\n"
              "  Vocab size         : 128011");
    const ExtractorConfig loaded = ExtractorConfig::load(
        std::string_view(R"({"counting_layer": "count_lstm", "token_pooling": "max", "max_width": 12})"));
    EXPECT_EQ(loaded.description(),
              "ExtractorConfig:\n"
              "  Encoder model      : microsoft/deberta-v3-base\n"
              "  Counting layer     : count_lstm\n"
              "  Token pooling      : max\n"
              "  Hidden size        : 768\n"
              "  Max width          : 12\n"
              "  Vocab size         : 128011");
}

TEST(ExtractorConfig, EnumerationsReadTheirRawValuesExactly) {
    using gliner2::config::countingLayerFromRawValue;
    using gliner2::config::rawValue;
    for (const CountingLayer type :
         {CountingLayer::countLSTM, CountingLayer::countLSTMv2, CountingLayer::countLSTMMoE}) {
        EXPECT_EQ(countingLayerFromRawValue(rawValue(type)), type);
    }
    EXPECT_EQ(countingLayerFromRawValue("Count_LSTM"), std::nullopt);
    EXPECT_EQ(gliner2::tokenPoolingFromText(""), std::nullopt);
}

}  // namespace
