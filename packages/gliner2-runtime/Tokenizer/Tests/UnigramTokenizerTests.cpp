// UnigramTokenizerTests.cpp: pieces, ids and decoding against the hand-made Fixtures/tokenizer.json.
// Every expected piece below was worked out by hand from the fixture's scores; the ids and scores
// that matter are quoted beside each case. The fixture's vocabulary, by id:
//    0 [PAD]  1 [CLS]  2 [SEP]  3 [UNK]  4 ▁ (-1)  5 ▁Hello  6 ▁world  7 ▁low (-10)  8 ▁lo (-1)
//    9 w (-1)  10 er (-1)  11 wer (-1.5)  12 ▁a (-1)  13 b (-1)  14 ab (-1)  15 dup (-1)
//   16 dup again (-4, wins)  17 z (-1)  18 <0xE2>  19 <0xC3>  20 <0xA9>  21 <0xZZ>
//   22 [] / 23 [7, -1] / 24 ["▁lonely"]: malformed, skipped  25 ▁int (-5, an integer)
//   26 ▁in (-1.5)  27 t (-1)  28 ▁abc  29 ▁def  30 ▁ + 49 × é (50 characters)
//   31 ▁ + 50 × y (51 characters)  32 👍  33 ▁spare  34 a bare string, skipped  35 ▁huge (1e300)
//   36 du (-1)  37 p (-1)
// Special tokens: [P] 100, [E] 101, [SEP_TEXT] 102, [SEP_STRUCT] 103, [C] 104, [R] 105, [L] 106,
// [CLS] 1, [MASK] 33 (over ▁spare), <m> 120, <m>> 121. Not taken: [NOTSPECIAL] (special false),
// [TEXTID] (id "111"), an entry without content, [NOFLAG] (no "special"), [NEGATIVE] (id -1),
// [HUGE] (id 5000000000), "" (empty), and a bare number.
#include <Tokenizer/ByteTokens.h>
#include <Tokenizer/UnigramTokenizer.h>

#include <OrvalenTestSupport/CheckoutPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using gliner2::TokenId;
using gliner2::UnigramTokenizer;
using Pieces = std::vector<std::string>;
using Ids = std::vector<TokenId>;

const UnigramTokenizer& fixtureTokenizer() {
    static const UnigramTokenizer tokenizer =
        UnigramTokenizer::fromFile(::orvalen::testing::checkoutFolder() /
                                   "packages/gliner2-runtime/Tokenizer/Tests/Fixtures/tokenizer.json");
    return tokenizer;
}

// The byte tokens of every byte of `text`, as the fallback writes them.
Pieces byteTokensOf(std::string_view text) {
    Pieces pieces;
    for (const char byte : text) {
        pieces.push_back(gliner2::byteToken(static_cast<std::uint8_t>(byte)));
    }
    return pieces;
}

Pieces concatenated(std::initializer_list<Pieces> parts) {
    Pieces all;
    for (const Pieces& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

struct PieceCase {
    const char* name;
    std::string text;
    Pieces expected;
};

TEST(UnigramTokenizer, SplitsWordsIntoTheBestScoringPieces) {
    const PieceCase cases[] = {
        {"empty text", "", {}},
        {"whitespace only, line breaks included", " \t\n \u00a0\r\n\u3000", {}},
        {"every word gets the metaspace, no lower-casing", "Hello world", {"▁Hello", "▁world"}},
        {"tabs, line breaks and no-break spaces separate words",
         "\u00a0 Hello\t\nworld\r\n",
         {"▁Hello", "▁world"}},
        // ▁lo + w = -2 would beat ▁low = -10, but a whole-word piece is taken as it is.
        {"a whole-word piece wins over a better split", "low", {"▁low"}},
        // ▁lo + wer = -2.5 beats ▁lo + w + er = -3 and ▁low + er = -11.
        {"the best scoring split", "lower", {"▁lo", "wer"}},
        // ▁ + ab = ▁a + b = -2: for the same end the smallest start, the longest last piece, stays.
        {"a tie keeps the longest last piece", "ab", {"▁", "ab"}},
        // With the later score -4, ▁ + du + p = -3 beats ▁ + dup = -5; the earlier -1 would not.
        {"a duplicated piece scores with its later element", "dup", {"▁", "du", "p"}},
        // ▁int read as -5: ▁in + t + z = -3.5 beats ▁int + z = -6.
        {"an integer score is a score", "intz", {"▁in", "t", "z"}},
        {"an overflowing score is infinite, not undefined", "hugez", {"▁huge", "z"}},
        {"a character no piece holds sends the whole word to characters and bytes",
         "b€",
         {"▁", "b", "<0xE2>", "<0x82>", "<0xAC>"}},
        {"an emoji is one character", "👍", {"▁", "👍"}},
        {"a piece never cuts a character: 👍 does not cover 👍🏽", "👍🏽",
         concatenated({{"▁"}, byteTokensOf("👍🏽")})},
        {"a piece of 50 characters (101 bytes) is used",
         repeated("é", 49) + "z",
         {"▁" + repeated("é", 49), "z"}},
        {"a piece of 51 characters is never tried", repeated("y", 50) + "z",
         concatenated({{"▁"}, byteTokensOf(repeated("y", 50)), {"z"}})},
        {"invalid UTF-8 is read as U+FFFD", "Hello \xff",
         concatenated({{"▁Hello", "▁"}, byteTokensOf("\uFFFD")})},
        {"a special token alone", "[P]", {"[P]"}},
        {"special tokens glued to words", "abc[SEP_TEXT]def", {"▁abc", "[SEP_TEXT]", "▁def"}},
        {"special tokens side by side", "[E][SEP_STRUCT]", {"[E]", "[SEP_STRUCT]"}},
        {"the longest special token that matches", "<m>>", {"<m>>"}},
        {"a special token is matched on whole characters only", "[P]\u0301",
         concatenated({{"▁"}, byteTokensOf("[P]\u0301")})},
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixtureTokenizer().tokenize(c.text), c.expected);
    }
}

TEST(UnigramTokenizer, AddedTokensThatAreNotSpecialAreEncodedAsText) {
    for (const char* text : {"[NOTSPECIAL]", "[TEXTID]", "[NOFLAG]", "[NEGATIVE]", "[HUGE]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fixtureTokenizer().tokenize(text), concatenated({{"▁"}, byteTokensOf(text)}));
    }
}

TEST(UnigramTokenizer, MapsPiecesToIds) {
    const UnigramTokenizer& tokenizer = fixtureTokenizer();
    struct IdCase {
        const char* name;
        Pieces tokens;
        Ids expected;
    };
    const IdCase cases[] = {
        {"vocabulary pieces", {"▁Hello", "▁world"}, {5, 6}},
        {"a duplicated piece has its later id", {"dup"}, {16}},
        {"a special token that the vocabulary lacks", {"[P]", "[SEP_TEXT]"}, {100, 102}},
        {"a special id takes precedence", {"[CLS]", "[MASK]"}, {1, 33}},
        {"byte tokens: held by the vocabulary, or [UNK]", {"<0xE2>", "<0x82>"}, {18, 3}},
        {"a piece of a skipped element is unknown", {"▁lonely"}, {3}},
        {"added tokens that are not special are unknown", {"[NOTSPECIAL]", "[TEXTID]"}, {3, 3}},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizer.tokensToIds(c.tokens), c.expected);
    }
    EXPECT_EQ(tokenizer.encode("b€"), (Ids{4, 13, 18, 3, 3}));
    EXPECT_EQ(tokenizer.encode(" \n"), Ids{});
    EXPECT_EQ(tokenizer.encodeWithSpecialTokens(""), (Ids{1, 2}));
    EXPECT_EQ(tokenizer.encodeWithSpecialTokens("Hello world"), (Ids{1, 5, 6, 2}));
}

TEST(UnigramTokenizer, LooksUpTheVocabularyAndTheIdsSeparately) {
    const UnigramTokenizer& tokenizer = fixtureTokenizer();
    // tokenToId consults the vocabulary alone.
    EXPECT_EQ(tokenizer.tokenToId("[P]"), std::nullopt);
    EXPECT_EQ(tokenizer.tokenToId("▁spare"), 33);
    EXPECT_EQ(tokenizer.tokenToId("dup"), 16);
    EXPECT_EQ(tokenizer.tokenToId("▁lonely"), std::nullopt);
    // idToToken: special contents overwrite vocabulary pieces; both ids of a duplicate map back.
    EXPECT_EQ(tokenizer.idToToken(100), "[P]");
    EXPECT_EQ(tokenizer.idToToken(33), "[MASK]");
    EXPECT_EQ(tokenizer.idToToken(15), "dup");
    EXPECT_EQ(tokenizer.idToToken(16), "dup");
    for (const TokenId skipped : {22, 23, 24, 34, 110, 111, 114, 999}) {
        SCOPED_TRACE(skipped);
        EXPECT_EQ(tokenizer.idToToken(skipped), std::nullopt);
    }
    EXPECT_EQ(tokenizer.idsToTokens({5, 22, 999, 6}), (Pieces{"▁Hello", "▁world"}));
    // 38 elements, of which 4 are malformed and one repeats a piece.
    EXPECT_EQ(tokenizer.vocabSize(), 33u);
}

// The embedding table a model pairs with its tokenizer must reach every id the tokenizer hands out.
TEST(UnigramTokenizer, LargestIdCoversVocabularySpecialsAndNamedFallbacks) {
    EXPECT_EQ(fixtureTokenizer().largestId(), 128010)
        << "the fixture lacks [DESCRIPTION]: its fallback id counts";

    const char* const named[] = {"[PAD]",        "[CLS]",      "[SEP]",     "[UNK]",    "[MASK]",
                                 "[SEP_STRUCT]", "[SEP_TEXT]", "[P]",       "[C]",      "[E]",
                                 "[R]",          "[L]",        "[EXAMPLE]", "[OUTPUT]", "[DESCRIPTION]"};
    const auto tokenizerJson = [&](const std::string& extraSpecial) {
        std::string added;
        for (std::size_t id = 0; id < std::size(named); ++id) {
            added += R"({"id": )" + std::to_string(id) + R"(, "content": ")" + named[id] +
                     R"(", "special": true},)";
        }
        std::string vocab;
        for (int piece = 0; piece < 20; ++piece) {
            vocab += (piece == 0 ? "" : ",") + std::string(R"([")") + named[piece % 15] +
                     std::to_string(piece) + R"(", -1.0])";
        }
        return R"({"added_tokens": [)" + added + extraSpecial + R"(], "model": {"vocab": [)" + vocab + "]}}";
    };
    EXPECT_EQ(UnigramTokenizer(tokenizerJson(R"({"id": 3, "content": "[X]", "special": true})")).largestId(),
              19);
    EXPECT_EQ(
        UnigramTokenizer(tokenizerJson(R"({"id": 300, "content": "[X]", "special": true})")).largestId(),
        300);
}

TEST(UnigramTokenizer, ResolvesTheNamedIdsFromSpecialsThenVocabularyThenFallbacks) {
    const gliner2::NamedTokenIds& ids = fixtureTokenizer().namedIds();
    struct NamedCase {
        const char* name;
        TokenId actual;
        TokenId expected;
    };
    const NamedCase cases[] = {
        {"[PAD] from the vocabulary", ids.padTokenId, 0},
        {"[CLS] from the specials", ids.clsTokenId, 1},
        {"[SEP] from the vocabulary", ids.sepTokenId, 2},
        {"[UNK] from the vocabulary", ids.unkTokenId, 3},
        {"[MASK] from the specials", ids.maskTokenId, 33},
        {"[SEP_STRUCT]", ids.sepStructId, 103},
        {"[SEP_TEXT]", ids.sepTextId, 102},
        {"[P]", ids.pTokenId, 100},
        {"[C]", ids.cTokenId, 104},
        {"[E]", ids.eTokenId, 101},
        {"[R]", ids.rTokenId, 105},
        {"[L]", ids.lTokenId, 106},
        {"[EXAMPLE] falls back", ids.exampleTokenId, 128008},
        {"[OUTPUT] falls back", ids.outputTokenId, 128009},
        {"[DESCRIPTION] falls back", ids.descriptionTokenId, 128010},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(UnigramTokenizer, DecodesIdsToText) {
    struct DecodeCase {
        const char* name;
        Ids ids;
        std::string expected;
    };
    const DecodeCase cases[] = {
        {"metaspaces become spaces, the leading one goes", {5, 6}, "Hello world"},
        {"special tokens are skipped", {100, 5, 102, 6, 1}, "Hello world"},
        {"pieces inside a word join", {12, 13}, "ab"},
        {"a lone metaspace", {4}, ""},
        {"byte tokens decode together as UTF-8", {19, 20}, "é"},
        {"a skipped special token does not split a character's bytes", {19, 100, 20}, "é"},
        {"a byte token without a byte is skipped", {5, 21, 6}, "Hello world"},
        {"an unfinished character becomes U+FFFD", {19, 5}, "\uFFFD Hello"},
        {"ids without a text are dropped", {22, 5, 999}, "Hello"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixtureTokenizer().decode(c.ids), c.expected);
    }
}

TEST(UnigramTokenizer, DecodingEncodedTextGivesTheTextBack) {
    // Texts whose bytes the vocabulary covers (é through its two byte tokens), single-spaced.
    for (const char* text : {"Hello world", "lower ab dup intz", "Hello \u00e9 hugez"}) {
        SCOPED_TRACE(text);
        const UnigramTokenizer& tokenizer = fixtureTokenizer();
        EXPECT_EQ(tokenizer.decode(tokenizer.encode(text)), text);
    }
}

TEST(UnigramTokenizer, OneInstanceServesManyThreadsAtOnce) {
    const UnigramTokenizer& tokenizer = fixtureTokenizer();
    const std::string text = "Hello lower b€ 👍🏽 abc[SEP_TEXT]def " + repeated("é", 49) + "z";
    const Pieces expected = tokenizer.tokenize(text);
    std::vector<Pieces> results(4);
    {
        std::vector<std::jthread> threads;
        for (Pieces& result : results) {
            threads.emplace_back([&] {
                for (int round = 0; round < 50; ++round) {
                    result = tokenizer.tokenize(text);
                }
            });
        }
    }
    for (const Pieces& result : results) {
        EXPECT_EQ(result, expected);
    }
}

}  // namespace
