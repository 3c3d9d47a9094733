#include "RegexValidator.h"

#include <Decoding/RegexValidatorError.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include <unicode/parseerr.h>
#include <unicode/unistr.h>

namespace gliner2 {

namespace {

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

icu::RegexPattern compiled(std::string_view pattern, RegexOptions options) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexPattern> regex(
        icu::RegexPattern::compile(utf16(pattern), static_cast<std::uint32_t>(options), parseError, status));
    if (U_FAILURE(status) || regex == nullptr) {
        throw RegexValidatorError(std::string(pattern), status, parseError.line, parseError.offset);
    }
    return *regex;
}

// Only the ready-made validators come here; their patterns are constants, so a failure to compile is
// a defect of this file, and noexcept on their functions stops the program on it.
RegexValidator caseInsensitiveFull(std::string_view pattern, bool exclude) {
    return RegexValidator(pattern, RegexValidator::MatchMode::full, exclude, RegexOptions::caseInsensitive);
}

}  // namespace

RegexOptions operator|(RegexOptions left, RegexOptions right) {
    return static_cast<RegexOptions>(static_cast<std::uint32_t>(left) | static_cast<std::uint32_t>(right));
}

RegexValidator::RegexValidator(std::string_view pattern, MatchMode mode, bool exclude, RegexOptions options)
    : regex_(compiled(pattern, options)), mode_(mode), exclude_(exclude) {}

RegexValidator::RegexValidator(const icu::RegexPattern& regex, MatchMode mode, bool exclude)
    : regex_(regex), mode_(mode), exclude_(exclude) {}

RegexValidator RegexValidator::numericOnly() noexcept {
    return caseInsensitiveFull(R"(^\d+$)", false);
}

RegexValidator RegexValidator::alphanumericOnly() noexcept {
    return caseInsensitiveFull(R"(^[a-zA-Z0-9]+$)", false);
}

RegexValidator RegexValidator::excludeSingleChar() noexcept {
    return caseInsensitiveFull(R"(^.$)", true);
}

RegexValidator RegexValidator::emailLike() noexcept {
    return caseInsensitiveFull(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)", false);
}

RegexValidator RegexValidator::phoneNumberUS() noexcept {
    return caseInsensitiveFull(R"(^\(?[\d]{3}\)?[-.\s]?[\d]{3}[-.\s]?[\d]{4}$)", false);
}

bool RegexValidator::validate(std::string_view text) const {
    const icu::UnicodeString input = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(regex_.matcher(input, status));
    bool matched = false;
    // The first match alone decides: a later or longer one that would cover the text does not count.
    if (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        matched =
            mode_ == MatchMode::partial ||
            (matcher->start(status) == 0 && matcher->end(status) == input.length() && U_SUCCESS(status));
    }
    return matched != exclude_;
}

std::vector<ExtractedSpan> filtered(const std::vector<ExtractedSpan>& spans,
                                    const std::vector<RegexValidator>& validators) {
    std::vector<ExtractedSpan> kept;
    std::copy_if(spans.begin(), spans.end(), std::back_inserter(kept), [&](const ExtractedSpan& span) {
        return std::all_of(validators.begin(), validators.end(),
                           [&](const RegexValidator& validator) { return validator.validate(span.text); });
    });
    return kept;
}

}  // namespace gliner2
