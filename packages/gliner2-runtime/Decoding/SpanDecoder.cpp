#include "SpanDecoder.h"

#include <Decoding/HostScores.h>
#include <Tokenizer/UnicodeText.h>

#include <mlx/ops.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace gliner2 {

namespace mx = mlx::core;

namespace {

// Where the character offsets of a text fall in its bytes. Built only when a span passes, since most
// labels of most texts have none.
class CharacterText {
public:
    explicit CharacterText(std::string_view text)
        : text_(toValidUtf8(text)), boundaries_(characterBoundaries(text_)) {}

    std::size_t characterCount() const { return boundaries_.size() - 1; }

    // Characters start … end − 1; both within characterCount(), start ≤ end.
    std::string_view characters(std::size_t start, std::size_t end) const {
        return std::string_view(text_).substr(boundaries_[start], boundaries_[end] - boundaries_[start]);
    }

private:
    std::string text_;
    std::vector<std::size_t> boundaries_;
};

// Confidence for ordering: a score that is not a number ranks last, so the order stays strict.
float rankOf(const ExtractedSpan& span) {
    return std::isnan(span.confidence) ? -std::numeric_limits<float>::infinity() : span.confidence;
}

bool overlap(const ExtractedSpan& a, const ExtractedSpan& b) {
    return a.charStart < b.charEnd && b.charStart < a.charEnd;
}

// The position of the first token that holds the lower-cased choice. Holding covers being equal, so
// the earliest token that contains the choice wins even over a later exact match.
std::optional<std::size_t> findChoiceIndex(std::string_view choice,
                                           const std::vector<std::string>& loweredTokens) {
    const std::string loweredChoice = lowerCased(choice);
    for (std::size_t position = 0; position < loweredTokens.size(); ++position) {
        if (loweredTokens[position].find(loweredChoice) != std::string::npos) {
            return position;
        }
    }
    return std::nullopt;
}

// The score entries of a choice field, indexed along the array's first axis; read on first use.
class ChoiceScores {
public:
    explicit ChoiceScores(const mx::array& prefixScores)
        : prefixScores_(prefixScores),
          length_(prefixScores.ndim() == 0 ? 0 : static_cast<std::size_t>(prefixScores.shape(0))) {}

    // Nothing for a position past the first axis or an entry that is not exactly one score.
    std::optional<float> at(std::size_t position) {
        if (position >= length_) {
            return std::nullopt;
        }
        if (!values_) {
            values_ = hostScores(prefixScores_);
        }
        if (values_->size() != length_) {
            return std::nullopt;
        }
        return (*values_)[position];
    }

private:
    const mx::array& prefixScores_;
    std::size_t length_;
    std::optional<std::vector<float>> values_;
};

// float32 zeros of `scores`' shape with axis 2 emptied; for fewer than three axes, of shape [0].
mx::array emptyAlongAxis2(const mx::array& scores) {
    if (scores.ndim() < 3) {
        return mx::zeros({0}, mx::float32);
    }
    mx::Shape shape = scores.shape();
    shape[2] = 0;
    return mx::zeros(shape, mx::float32);
}

// Positions first … last − 1 of axis 2, every other axis whole.
mx::array sliceOfAxis2(const mx::array& scores, int first, int last) {
    mx::Shape start(scores.ndim(), 0);
    mx::Shape stop = scores.shape();
    start[2] = first;
    stop[2] = last;
    return mx::slice(scores, std::move(start), std::move(stop));
}

}  // namespace

ResultValue renderedSpan(const ExtractedSpan& span, bool includeConfidence, bool includeSpans) {
    if (!includeConfidence && !includeSpans) {
        return ResultValue(span.text);
    }
    ResultValue::Mapping mapping{{"text", ResultValue(span.text)}};
    if (includeConfidence) {
        mapping.emplace("confidence", ResultValue(span.confidence));
    }
    if (includeSpans) {
        mapping.emplace("start", ResultValue(static_cast<std::int64_t>(span.charStart)));
        mapping.emplace("end", ResultValue(static_cast<std::int64_t>(span.charEnd)));
    }
    return ResultValue(std::move(mapping));
}

SpanDecoder::SpanDecoder(int maxWidth) : maxWidth_(maxWidth) {}

std::vector<ExtractedSpan> SpanDecoder::findSpans(const mx::array& scores, float threshold,
                                                  std::size_t textLen, std::string_view text,
                                                  const std::vector<std::size_t>& startMap,
                                                  const std::vector<std::size_t>& endMap) const {
    if (scores.ndim() != 2 || scores.shape(0) == 0) {
        return {};
    }
    const auto startWords = static_cast<std::size_t>(scores.shape(0));
    const auto widths = static_cast<std::size_t>(scores.shape(1));
    const std::vector<float> values = hostScores(scores);
    std::optional<CharacterText> characters;

    std::vector<ExtractedSpan> spans;
    for (std::size_t startWord = 0; startWord < startWords; ++startWord) {
        for (std::size_t width = 0; width < widths; ++width) {
            const float score = values[startWord * widths + width];
            if (!(score >= threshold)) {  // also false when either is not a number
                continue;
            }
            const std::size_t endWord = startWord + width;
            if (startWord >= textLen || endWord >= textLen || startWord >= startMap.size() ||
                endWord >= endMap.size()) {
                continue;
            }
            if (!characters) {
                characters.emplace(text);
            }
            const std::size_t start = startMap[startWord];
            const std::size_t end = endMap[endWord];
            // end < start only comes from maps that are not a word splitter's; such a span has no text.
            if (start >= characters->characterCount() || end > characters->characterCount() || end < start) {
                continue;
            }
            const std::string_view trimmed = trimSpacesAndTabs(characters->characters(start, end));
            if (trimmed.empty()) {
                continue;
            }
            spans.push_back({std::string(trimmed), score, start, end});
        }
    }
    return spans;
}

ResultValue::List SpanDecoder::formatSpans(const std::vector<ExtractedSpan>& spans, bool includeConfidence,
                                           bool includeSpans) const {
    std::vector<const ExtractedSpan*> byConfidence;
    byConfidence.reserve(spans.size());
    for (const ExtractedSpan& span : spans) {
        byConfidence.push_back(&span);
    }
    std::stable_sort(byConfidence.begin(), byConfidence.end(),
                     [](const ExtractedSpan* a, const ExtractedSpan* b) { return rankOf(*a) > rankOf(*b); });

    std::vector<const ExtractedSpan*> kept;
    for (const ExtractedSpan* candidate : byConfidence) {
        const bool free = std::none_of(kept.begin(), kept.end(), [&](const ExtractedSpan* chosen) {
            return overlap(*candidate, *chosen);
        });
        if (free) {
            kept.push_back(candidate);
        }
    }

    ResultValue::List rendering;
    rendering.reserve(kept.size());
    for (const ExtractedSpan* span : kept) {
        rendering.push_back(renderedSpan(*span, includeConfidence, includeSpans));
    }
    return rendering;
}

std::optional<ResultValue> SpanDecoder::decodeChoiceField(const mx::array& prefixScores,
                                                          const std::vector<std::string>& choices,
                                                          const std::vector<std::string>& textTokens,
                                                          float threshold, std::string_view dtype) const {
    std::vector<std::string> loweredTokens;
    loweredTokens.reserve(textTokens.size());
    for (const std::string& token : textTokens) {
        loweredTokens.push_back(lowerCased(token));
    }
    ChoiceScores scores(prefixScores);
    const auto scoreOf = [&](const std::string& choice) -> std::optional<float> {
        const std::optional<std::size_t> position = findChoiceIndex(choice, loweredTokens);
        return position ? scores.at(*position) : std::nullopt;
    };

    if (dtype == "list") {
        std::set<std::string> selected;
        ResultValue::List chosen;
        for (const std::string& choice : choices) {
            if (selected.contains(choice)) {
                continue;
            }
            const std::optional<float> score = scoreOf(choice);
            if (score && *score >= threshold) {
                chosen.emplace_back(choice);
                selected.insert(choice);
            }
        }
        return chosen.empty() ? std::nullopt : std::optional<ResultValue>(ResultValue(std::move(chosen)));
    }

    const std::string* best = nullptr;
    float bestScore = -1.0f;
    for (const std::string& choice : choices) {
        const std::optional<float> score = scoreOf(choice);
        if (score && *score > bestScore) {
            best = &choice;
            bestScore = *score;
        }
    }
    if (best == nullptr || !(bestScore >= threshold)) {
        return std::nullopt;
    }
    return ResultValue(*best);
}

mx::array SpanDecoder::getTextSpanScores(const mx::array& scores, std::size_t textLen) const {
    if (scores.ndim() < 3) {
        return emptyAlongAxis2(scores);
    }
    const int positions = scores.shape(2);
    const int textPositions = static_cast<int>(std::min(textLen, static_cast<std::size_t>(positions)));
    return sliceOfAxis2(scores, positions - textPositions, positions);
}

mx::array SpanDecoder::getChoiceFieldScores(const mx::array& scores, std::size_t textLen) const {
    if (scores.ndim() < 3 || textLen >= static_cast<std::size_t>(scores.shape(2))) {
        return emptyAlongAxis2(scores);
    }
    return sliceOfAxis2(scores, 0, scores.shape(2) - static_cast<int>(textLen));
}

}  // namespace gliner2
