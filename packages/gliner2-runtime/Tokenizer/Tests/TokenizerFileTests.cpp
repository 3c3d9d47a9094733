// TokenizerFileTests.cpp: a tokenizer.json is outside data. Every malformed file either builds a
// tokenizer that still works or is refused with the parser's error or a TokenizerError; none
// crashes (this suite also runs under AddressSanitizer and UBSan).
#include <Tokenizer/TokenizerError.h>
#include <Tokenizer/UnigramTokenizer.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using gliner2::TokenizerError;
using gliner2::UnigramTokenizer;

TEST(TokenizerFile, RefusesFilesWithoutAUnigramVocabulary) {
    struct RefusedCase {
        const char* name;
        std::string json;
        const char* description;  // nullptr: the JSON parser's own error
    };
    const std::string deeplyNested = std::string(100000, '[') + std::string(100000, ']');
    const RefusedCase cases[] = {
        {"empty bytes", "", nullptr},
        {"not JSON", "{\"model\": ", nullptr},
        {"invalid UTF-8 inside a string", "{\"model\": {\"vocab\": [[\"\xff\", 1]]}}", nullptr},
        {"a top level that is not an object", "[1, 2]",
         "Invalid tokenizer format: Failed to parse tokenizer.json"},
        {"a deeply nested array", deeplyNested, "Invalid tokenizer format: Failed to parse tokenizer.json"},
        {"null", "null", "Invalid tokenizer format: Failed to parse tokenizer.json"},
        {"a number beyond a double", "{\"model\": {\"vocab\": [[\"a\", 60e666]]}}",
         "Invalid tokenizer format: Failed to parse tokenizer.json"},
        {"no model", "{}", "Invalid tokenizer format: Missing model.vocab in tokenizer.json"},
        {"a model that is not an object", "{\"model\": [1]}",
         "Invalid tokenizer format: Missing model.vocab in tokenizer.json"},
        {"no vocab", "{\"model\": {\"type\": \"Unigram\"}}",
         "Invalid tokenizer format: Missing model.vocab in tokenizer.json"},
        {"a byte-pair vocabulary (piece to id)",
         "{\"model\": {\"type\": \"Unigram\", \"vocab\": {\"a\": 0}}}",
         "Invalid tokenizer format: Missing model.vocab in tokenizer.json"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.description == nullptr) {
            EXPECT_THROW(UnigramTokenizer{c.json}, nlohmann::json::parse_error);
            continue;
        }
        try {
            UnigramTokenizer tokenizer{c.json};
            ADD_FAILURE() << "accepted";
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.kind(), TokenizerError::Kind::invalidFormat);
            EXPECT_STREQ(error.what(), c.description);
        }
    }
}

TEST(TokenizerFile, ReportsAFileThatCannotBeReadAsAFileError) {
    const auto missing = std::filesystem::temp_directory_path() / "no-such-folder-gliner2" / "tokenizer.json";
    EXPECT_THROW(UnigramTokenizer::fromFile(missing), std::filesystem::filesystem_error);
}

TEST(TokenizerFile, SkipsMalformedVocabularyElementsButKeepsTheirPositions) {
    // Positions 0 to 5 are malformed; "▁ok" is id 6, whatever comes before it.
    const UnigramTokenizer tokenizer{R"({"model": {"vocab": [
        "text", 3, null, [], ["▁lonely"], [7, -1.0],
        ["▁ok", -1.0], ["▁ok2", "not a number"], ["▁ok3", true]
    ]}})"};
    EXPECT_EQ(tokenizer.tokenToId("▁ok"), 6);
    EXPECT_EQ(tokenizer.tokenToId("▁lonely"), std::nullopt);
    EXPECT_EQ(tokenizer.vocabSize(), 3u);
    for (gliner2::TokenId id = 0; id < 6; ++id) {
        EXPECT_EQ(tokenizer.idToToken(id), std::nullopt) << id;
    }
    EXPECT_EQ(tokenizer.encode("ok ok2 ok3"), (std::vector<gliner2::TokenId>{6, 7, 8}));
}

TEST(TokenizerFile, WithoutAddedTokensTheMarkersAreOrdinaryText) {
    const UnigramTokenizer tokenizer{R"({"model": {"vocab": [["▁", -1.0], ["[P]", -1.0], ["[SEP]", 0]]},
                                         "added_tokens": "not a list"})"};
    EXPECT_EQ(tokenizer.tokenize("[P]"), (std::vector<std::string>{"▁", "[P]"}));
    EXPECT_EQ(tokenizer.namedIds().pTokenId, 1);    // from the vocabulary
    EXPECT_EQ(tokenizer.namedIds().sepTokenId, 2);  // from the vocabulary
    EXPECT_EQ(tokenizer.namedIds().eTokenId, 128005);
    EXPECT_EQ(tokenizer.namedIds().unkTokenId, 3);
    // Nothing is special, so decoding keeps "[P]".
    EXPECT_EQ(tokenizer.decode({0, 1}), "[P]");
}

TEST(TokenizerFile, AnEmptyVocabularyStillTokenizesToUnknownBytes) {
    const UnigramTokenizer tokenizer{R"({"model": {"vocab": []}})"};
    EXPECT_EQ(tokenizer.tokenize("a"), (std::vector<std::string>{"<0xE2>", "<0x96>", "<0x81>", "<0x61>"}));
    EXPECT_EQ(tokenizer.encode("a"), (std::vector<gliner2::TokenId>{3, 3, 3, 3}));
    EXPECT_EQ(tokenizer.vocabSize(), 0u);
}

TEST(TokenizerFile, ErrorsDescribeThemselves) {
    EXPECT_STREQ(TokenizerError::fileNotFound("x.json").what(), "Tokenizer file not found: x.json");
    EXPECT_STREQ(TokenizerError::tokenNotFound("[Q]").what(), "Token not found in vocabulary: [Q]");
    EXPECT_EQ(TokenizerError::tokenNotFound("[Q]").message(), "[Q]");
}

}  // namespace
