// PIIFilterTests.cpp: what the five redaction rules take out of a description, and what they leave.
#include <OrvalenPrivacy/PIIFilter.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvalen::privacy {
namespace {

TEST(PIIFilter, RedactsTheTableOfCases) {
    const struct {
        const char* name;
        const char* input;
        const char* expected;
    } cases[] = {
        {"nothing to redact", "Editing main.cpp in Xcode", "Editing main.cpp in Xcode"},
        {"empty", "", ""},
        {"e-mail among words", "Reply to ana.lopez+work@example.co.uk about the invoice",
         "Reply to [EMAIL] about the invoice"},
        {"two e-mails", "a@b.io and c@d.org", "[EMAIL] and [EMAIL]"},
        {"e-mail needs a two-letter domain end", "x@y.z stays", "x@y.z stays"},
        {"api key assignment keeps its keyword case", "API_KEY=sk_live_123 set", "API_KEY: [REDACTED] set"},
        {"api-key with colon and spaces", "api-key :  abc123 rest", "api-key: [REDACTED] rest"},
        {"secret key", "SecretKey=hunter2", "SecretKey: [REDACTED]"},
        {"auth token", "auth_token: xyz", "auth_token: [REDACTED]"},
        {"bearer with colon", "Bearer: abc.def", "Bearer: [REDACTED]"},
        {"bearer without separator is left", "Authorization Bearer abc", "Authorization Bearer abc"},
        {"capitalised password, sentence goes on", "Password=hunter2 was typed into the form",
         "Password: [REDACTED] was typed into the form"},
        {"passwd and pwd", "passwd: a pwd=b", "passwd: [REDACTED] pwd: [REDACTED]"},
        {"password whose value is an e-mail", "password=ana@example.com", "password: [REDACTED]"},
        {"32 hex digits alone", "commit 0123456789abcdef0123456789ABCDEF pushed", "commit [TOKEN] pushed"},
        {"31 hex digits stay", "id 0123456789abcdef0123456789abcde", "id 0123456789abcdef0123456789abcde"},
        {"hex glued to a letter stays", "x0123456789abcdef0123456789abcdef0",
         "x0123456789abcdef0123456789abcdef0"},
        {"40 base64 characters with padding", "key aGVsbG8gd29ybGQgaGVsbG8gd29ybGQgaGVsbG8gd29y== end",
         "key [TOKEN] end"},
        {"a long path of letters and slashes", "open /usr/local/share/applications/documents/archive now",
         "open [TOKEN] now"},
        {"39 base64 characters stay", "abcdefghijabcdefghijabcdefghijabcdefghi",
         "abcdefghijabcdefghijabcdefghijabcdefghi"},
        {"non-ASCII text survives", "Café résumé — naïve 日本語", "Café résumé — naïve 日本語"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PIIFilter::redact(c.input), c.expected);
    }
}

TEST(PIIFilter, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(PIIFilter::redact("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

TEST(PIIFilter, FirstUseFromManyThreadsAgrees) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = PIIFilter::redact("mail me: a@b.io"); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& result : results) {
        EXPECT_EQ(result, "mail me: [EMAIL]");
    }
}

}  // namespace
}  // namespace orvalen::privacy
