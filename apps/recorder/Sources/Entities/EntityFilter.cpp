#include "EntityFilter.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvalen::entities {
namespace {

// Full Unicode lower-casing in the root locale ("İ" becomes "i̇", "ẞ" becomes "ß"); no trimming.
std::string lowerCased(const std::string& text) {
    std::string lowered;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

}  // namespace

const EntityFilter::Stopwords& EntityFilter::stopwords() {
    static const Stopwords words{
        {"person",
         {"user", "man", "developer", "viewer", "person", "job applicants", "staff engineer", "two men"}},
        {"programming_language", {"code", "script", "ui", "llm", "codebase", "language"}},
        {"app", {"dashboard", "project", "application", "app"}},
        {"event", {"meeting", "call", "review", "session", "discussion", "update"}},
    };
    return words;
}

std::vector<ExtractedEntity> EntityFilter::apply(const std::vector<ExtractedEntity>& entities,
                                                 double minConfidence) {
    const Stopwords& words = stopwords();
    std::vector<ExtractedEntity> kept;
    kept.reserve(entities.size());
    for (const ExtractedEntity& entity : entities) {
        if (!(entity.confidence >= minConfidence)) {
            continue;  // also drops a NaN confidence
        }
        const auto kindWords = words.find(entity.kind);
        if (kindWords != words.end() && kindWords->second.contains(lowerCased(entity.value))) {
            continue;
        }
        kept.push_back(entity);
    }
    return kept;
}

}  // namespace orvalen::entities
