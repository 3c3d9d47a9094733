// SpanDecoder.h: the last step of extraction. It turns a label's span score matrix into spans of the
// text, keeps the most confident spans that do not overlap, and renders them as the result's lists;
// for choice fields of structures it picks the given choices whose scores pass. The score arrays are
// mlx arrays; each is evaluated once and read back on the host.
//
// Input is a model's output and a schema's settings, so nothing here fails, throws or logs: a
// candidate outside the text, its word maps or the score array is skipped, an array of an
// unexpected shape yields nothing, and a threshold or score that is not a number lets nothing pass.
// A decoder holds no state besides maxWidth; any thread may use its own or a shared one.
#pragma once

#include <Decoding/ExtractedSpan.h>
#include <Decoding/ResultValue.h>

#include <mlx/array.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2 {

// One span as the result shows it: its text alone when both flags are false, else a mapping with
// "text" and, as asked, "confidence" (float) and "start" and "end" (integers, the untrimmed
// character offsets). Every span of a result is rendered this way.
ResultValue renderedSpan(const ExtractedSpan& span, bool includeConfidence, bool includeSpans);

class SpanDecoder {
public:
    // The model's maximum span width; kept for callers, no operation reads it: the widths come from
    // the shape of each score matrix.
    explicit SpanDecoder(int maxWidth);

    int maxWidth() const { return maxWidth_; }

    // Every span whose score reaches `threshold`. `scores` is [start word, width index]: entry (i, j)
    // scores the words i … i + j. `textLen` is the number of words; startMap[w] and endMap[w] are the
    // characters where word w starts and just after it ends, in `text`. A span must lie within
    // textLen words, both maps and the text; its text is trimmed of spaces and tabs (not of line
    // breaks) and a span of blanks only is dropped. Invalid UTF-8 in `text` is read as U+FFFD, as
    // the word splitter reads it. Ordered by start word, then by width; overlaps are all kept.
    // Anything but a two-dimensional `scores` yields nothing.
    std::vector<ExtractedSpan> findSpans(const mlx::core::array& scores, float threshold, std::size_t textLen,
                                         std::string_view text, const std::vector<std::size_t>& startMap,
                                         const std::vector<std::size_t>& endMap) const;

    // The most confident spans that do not overlap, in descending confidence (equal confidence keeps
    // the input order), each rendered by renderedSpan. Spans that only touch do not overlap.
    ResultValue::List formatSpans(const std::vector<ExtractedSpan>& spans, bool includeConfidence,
                                  bool includeSpans) const;

    // The choices of a structure's choice field whose scores pass. A choice's score is the entry of
    // `prefixScores` (indexed along its first axis) at the position of the first token of `textTokens`
    // that equals or contains the choice, ignoring case; a choice without such a token, or whose
    // entry is not one single score, is passed over. dtype "list": every passing choice once, in the
    // order of `choices`, as a list of texts. Any other dtype: the best-scoring choice as a text when
    // it passes (a tie keeps the earlier). Nothing when no choice passes, never an empty list.
    std::optional<ResultValue> decodeChoiceField(const mlx::core::array& prefixScores,
                                                 const std::vector<std::string>& choices,
                                                 const std::vector<std::string>& textTokens, float threshold,
                                                 std::string_view dtype) const;

    // The text part of a score tensor: the last `textLen` positions of axis 2, every other axis whole
    // (all of axis 2 when textLen exceeds it). An array of fewer than three axes has no text part:
    // float32 zeros of shape [0].
    mlx::core::array getTextSpanScores(const mlx::core::array& scores, std::size_t textLen) const;

    // The part before the text: positions 0 … T − textLen − 1 of axis 2 (T its size), every other axis
    // whole. When nothing comes before the text, float32 zeros of the input's shape with axis 2 set
    // to 0. An array of fewer than three axes: float32 zeros of shape [0].
    mlx::core::array getChoiceFieldScores(const mlx::core::array& scores, std::size_t textLen) const;

private:
    int maxWidth_;
};

}  // namespace gliner2
