// Utf8Tests.cpp: strict decoding rejects every malformed form; repair replaces it with U+FFFD.
#include <OrvalenFoundation/Utf8.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

TEST(Utf8, RoundTripsValidText) {
    const std::string text = "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";  // a é U+2028 😀
    const auto decoded = decodeUtf8(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::u32string{U'a', 0xE9, 0x2028, 0x1F600}));
    EXPECT_EQ(encodeUtf8(*decoded), text);
    EXPECT_EQ(toValidUtf8(text), text);
}

TEST(Utf8, RejectsAndRepairsMalformedBytes) {
    const struct {
        const char* name;
        std::string bytes;
        std::string repaired;
    } cases[] = {
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated at end", "ok\xE2\x82", "ok\xEF\xBF\xBD"},
        {"invalid lead", "\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeUtf8(c.bytes).has_value());
        EXPECT_FALSE(isValidUtf8(c.bytes));
        EXPECT_EQ(toValidUtf8(c.bytes), c.repaired);
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.bytes)));
    }
}

}  // namespace
}  // namespace orvalen
