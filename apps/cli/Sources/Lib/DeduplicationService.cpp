#include "DeduplicationService.h"

#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvalen::query::DeduplicationService {

namespace {

icu::UnicodeString lowerCased(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    return unicode;
}

std::string canonicalKey(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString normalized = U_SUCCESS(status) ? nfc->normalize(text, status) : text;
    if (U_FAILURE(status)) {
        normalized = text;
    }
    std::string key;
    normalized.toUTF8String(key);
    return key;
}

icu::UnicodeString trimmedOfWhiteSpace(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) {
            break;
        }
        end = previous;
    }
    return icu::UnicodeString(text, start, end - start);
}

}  // namespace

DeduplicatedList deduplicate(const std::vector<std::string>& entries, size_t limit) {
    DeduplicatedList result;
    std::unordered_set<std::string> seen;
    for (const std::string& entry : entries) {
        if (seen.insert(canonicalKey(lowerCased(entry))).second) {
            result.items.push_back(entry);
        }
    }
    if (result.items.size() > limit) {
        result.items.resize(limit);
        result.truncated = true;
    }
    return result;
}

std::vector<ObservationSearchResult> collapseObservations(
    const std::vector<ObservationSearchResult>& results) {
    std::vector<ObservationSearchResult> kept;
    std::unordered_set<std::string> seen;
    for (const ObservationSearchResult& result : results) {
        if (seen.insert(canonicalKey(trimmedOfWhiteSpace(lowerCased(result.vlmDescription)))).second) {
            kept.push_back(result);
        }
    }
    return kept;
}

}  // namespace orvalen::query::DeduplicationService
