// RegexValidator.h: accepts or rejects a span's text by a regular expression (ICU syntax, matched on
// the text as UTF-16), so that a caller of the runtime can keep only spans of a given shape.
// Only the first match counts: `full` accepts when it covers the whole text, `partial` when there is
// one; `exclude` turns the verdict round. The recorder does not use validators.
//
// A validator is a value: copy it freely. The compiled pattern is never changed after construction
// and each check makes its own matcher, so any thread may use a validator, also a shared one.
#pragma once

#include <Decoding/ExtractedSpan.h>

#include <unicode/regex.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2 {

// ICU's compile flags by name; combine them with |.
enum class RegexOptions : std::uint32_t {
    none = 0,
    caseInsensitive = UREGEX_CASE_INSENSITIVE,
    allowCommentsAndWhitespace = UREGEX_COMMENTS,
    ignoreMetacharacters = UREGEX_LITERAL,
    dotMatchesLineSeparators = UREGEX_DOTALL,
    anchorsMatchLines = UREGEX_MULTILINE,
    useUnixLineSeparators = UREGEX_UNIX_LINES,
    useUnicodeWordBoundaries = UREGEX_UWORD,
};

RegexOptions operator|(RegexOptions left, RegexOptions right);

class RegexValidator {
public:
    enum class MatchMode {
        full,     // the first match starts at the text's start and covers all of it
        partial,  // the pattern matches anywhere
    };

    // Throws RegexValidatorError when the pattern does not compile (invalid UTF-8 in it is read as
    // U+FFFD).
    RegexValidator(std::string_view pattern, MatchMode mode = MatchMode::full, bool exclude = false,
                   RegexOptions options = RegexOptions::none);
    // Wraps an already compiled expression. A pattern that ICU could not build accepts nothing (or,
    // with `exclude`, everything) rather than failing.
    RegexValidator(const icu::RegexPattern& regex, MatchMode mode = MatchMode::full, bool exclude = false);

    // Texts of digits only, of ASCII letters and digits only, every text but one of exactly one
    // character, e-mail-like texts, and ten-digit North-American phone numbers (3-3-4, the first group
    // optionally in parentheses, each separator optionally "-", "." or one white-space character).
    // All case-insensitive; each call builds a new validator.
    static RegexValidator numericOnly() noexcept;
    static RegexValidator alphanumericOnly() noexcept;
    static RegexValidator excludeSingleChar() noexcept;
    static RegexValidator emailLike() noexcept;
    static RegexValidator phoneNumberUS() noexcept;

    const icu::RegexPattern& regex() const { return regex_; }
    MatchMode mode() const { return mode_; }
    bool exclude() const { return exclude_; }

    // Invalid UTF-8 in `text` is read as U+FFFD. A search that ICU aborts (its backtracking stack
    // overflows) counts as no match.
    bool validate(std::string_view text) const;
    bool operator()(std::string_view text) const { return validate(text); }

private:
    icu::RegexPattern regex_;
    MatchMode mode_;
    bool exclude_;
};

// The spans whose text every validator accepts, in input order; no validators keep every span.
std::vector<ExtractedSpan> filtered(const std::vector<ExtractedSpan>& spans,
                                    const std::vector<RegexValidator>& validators);

}  // namespace gliner2
