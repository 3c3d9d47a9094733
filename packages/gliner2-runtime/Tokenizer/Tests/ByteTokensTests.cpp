// ByteTokensTests.cpp: reading "<0xNN>" byte tokens back, including the odd spellings a
// vocabulary may hold.
#include <Tokenizer/ByteTokens.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(ByteTokens, ReadsABytePerToken) {
    struct ByteCase {
        const char* token;
        std::optional<std::uint8_t> expected;
    };
    const ByteCase cases[] = {
        {"<0xC3>", 0xC3},          {"<0xc3>", 0xC3},
        {"<0x0>", 0x00},           {"<0x000000FF>", 0xFF},
        {"<0x+41>", 0x41},         {"<0x-0>", 0x00},
        {"<0x-1>", std::nullopt},  {"<0x100>", std::nullopt},
        {"<0x>", std::nullopt},    {"<0x+>", std::nullopt},
        {"<0xZZ>", std::nullopt},  {"<0x4 1>", std::nullopt},
        {"<0x41", std::nullopt},   {"0x41>", std::nullopt},
        {"<0x+-1>", std::nullopt}, {"<0x123456789ABCDEF0123>", std::nullopt},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(gliner2::parseByteToken(c.token), c.expected);
    }
}

TEST(ByteTokens, WritesTwoUpperCaseDigitsAndReadsThemBack) {
    EXPECT_EQ(gliner2::byteToken(0x0A), "<0x0A>");
    for (int byte = 0; byte <= 0xFF; ++byte) {
        EXPECT_EQ(gliner2::parseByteToken(gliner2::byteToken(static_cast<std::uint8_t>(byte))), byte);
    }
}

}  // namespace
