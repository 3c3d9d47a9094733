#include "WhitespaceTokenSplitter.h"

#include <Tokenizer/UnicodeText.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace gliner2 {

namespace {

constexpr const char* kWordPattern =
    R"((?:https?://[^\s]+|www\.[^\s]+)|[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,}|@[a-z0-9_]+|\w+(?:[-_]\w+)*|\S)";

const icu::RegexPattern& wordPattern() {
    // Thread-safe one-time initialisation; a compiled pattern may serve many matchers at once.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kWordPattern), 0, parseError, status));
        if (U_FAILURE(status)) {
            // The pattern is a constant: a build defect, caught by the first test run.
            throw std::logic_error(std::string("word pattern does not compile: ") + u_errorName(status));
        }
        return compiled;
    }();
    return *pattern;
}

// The character index of a byte offset, or nullopt when the offset lies inside a character.
std::optional<std::size_t> characterIndex(const std::vector<std::size_t>& boundaries, std::int64_t offset) {
    const auto found =
        std::lower_bound(boundaries.begin(), boundaries.end(), static_cast<std::size_t>(offset));
    if (found == boundaries.end() || *found != static_cast<std::size_t>(offset)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - boundaries.begin());
}

// One field of every token.
template <typename Field>
std::vector<Field> eachToken(const std::vector<Token>& tokens, Field Token::*field) {
    std::vector<Field> values;
    values.reserve(tokens.size());
    for (const Token& token : tokens) {
        values.push_back(token.*field);
    }
    return values;
}

}  // namespace

std::vector<Token> WhitespaceTokenSplitter::tokenize(std::string_view text, bool lower) const {
    const std::string valid = toValidUtf8(text);
    const std::string source = lower ? lowerCased(valid) : valid;
    const std::vector<std::size_t> boundaries = characterBoundaries(source);

    UErrorCode status = U_ZERO_ERROR;
    // Matching on the UTF-8 text itself makes the match offsets byte offsets of `source`.
    const Utf8Text utf8Text(
        utext_openUTF8(nullptr, source.data(), static_cast<std::int64_t>(source.size()), &status));
    const std::unique_ptr<icu::RegexMatcher> matcher(wordPattern().matcher(status));
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU cannot match the text: ") + u_errorName(status));
    }
    matcher->reset(utf8Text.get());

    std::vector<Token> tokens;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int64_t startByte = matcher->start64(status);
        const std::int64_t endByte = matcher->end64(status);
        const std::optional<std::size_t> start = characterIndex(boundaries, startByte);
        const std::optional<std::size_t> end = characterIndex(boundaries, endByte);
        if (U_FAILURE(status) || !start || !end) {
            continue;
        }
        tokens.push_back({source.substr(static_cast<std::size_t>(startByte),
                                        static_cast<std::size_t>(endByte - startByte)),
                          *start, *end});
    }
    return tokens;
}

std::vector<std::string> WhitespaceTokenSplitter::tokenizeText(std::string_view text, bool lower) const {
    return texts(tokenize(text, lower));
}

std::vector<std::string> texts(const std::vector<Token>& tokens) {
    return eachToken(tokens, &Token::text);
}

std::vector<std::size_t> starts(const std::vector<Token>& tokens) {
    return eachToken(tokens, &Token::start);
}

std::vector<std::size_t> ends(const std::vector<Token>& tokens) {
    return eachToken(tokens, &Token::end);
}

}  // namespace gliner2
