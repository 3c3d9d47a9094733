#include "PIIFilter.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace orvalen::privacy {

namespace {

struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

struct RuleText {
    const char* pattern;
    const char* replacement;
};

// Order matters: an assignment whose value was an e-mail address is first turned into "[EMAIL]"
// and then, as a whole value, into "[REDACTED]".
constexpr RuleText kRules[] = {
    {R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})", "[EMAIL]"},
    {R"((?i)(api[_-]?key|secret[_-]?key|auth[_-]?token|bearer)\s*[:=]\s*\S+)", "$1: [REDACTED]"},
    {R"((?i)(password|passwd|pwd)\s*[:=]\s*\S+)", "$1: [REDACTED]"},
    {R"((?<![A-Za-z0-9])[A-Fa-f0-9]{32,}(?![A-Za-z0-9]))", "[TOKEN]"},
    {R"((?<![A-Za-z0-9+/])[A-Za-z0-9+/]{40,}={0,2}(?![A-Za-z0-9+/=]))", "[TOKEN]"},
};

std::vector<Rule> compileRules() {
    std::vector<Rule> rules;
    for (const RuleText& text : kRules) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text.pattern), 0, parseError, status));
        if (U_FAILURE(status)) {
            // The patterns are constants: this is a build defect, caught by the first test run.
            throw std::logic_error(std::string("PII pattern does not compile: ") + text.pattern);
        }
        rules.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(text.replacement)});
    }
    return rules;
}

const std::vector<Rule>& rules() {
    static const std::vector<Rule> compiled = compileRules();  // thread-safe one-time initialisation
    return compiled;
}

}  // namespace

std::string PIIFilter::redact(std::string_view text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    for (const Rule& rule : rules()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(current, status));
        if (U_FAILURE(status)) {
            continue;
        }
        icu::UnicodeString replaced = matcher->replaceAll(rule.replacement, status);
        if (U_SUCCESS(status)) {
            current = replaced;
        }
    }
    std::string result;
    current.toUTF8String(result);
    return result;
}

}  // namespace orvalen::privacy
