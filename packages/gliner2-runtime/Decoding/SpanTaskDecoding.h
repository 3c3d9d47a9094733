// SpanTaskDecoding.h: the values of the span prompts of one record (entities, relations,
// structures), decoded from the prompt's score tensor. scores[c, f, i, k] is the probability that
// the span starting at word vector i and k + 1 words long fills field f of instance c; the last
// textLen positions of axis 2 are the text's words, any positions before them the classification
// prefix of choice fields.
//
//   entities    instance 0 only: { label: spans passing the label's own threshold (metadata) or the
//               call's, most confident first and free of overlaps }; every label gets a list
//   relations   per instance, the first span (earliest start word, then shortest; not the most
//               confident) of each role at the call's threshold; an instance needs a head and a tail
//               and is { "head": span, "tail": span }, or the pair (head text, tail text) with both
//               flags off
//   structures  per instance { field: value }: a "list" field (the default dtype) gets every
//               non-overlapping span, another dtype the first span or no entry; a choice field gets
//               what the span decoder's decodeChoiceField picks, or no entry. An instance whose
//               values are all empty lists or texts is dropped.
// Spans are rendered with renderedSpan (SpanDecoder.h). A prompt with no fields or no instance gets
// emptySpanTaskResult.
//
// Reads scores back to the host; throws only what mlx throws while doing so.
#pragma once

#include <Decoding/PromptReading.h>
#include <Decoding/ResultValue.h>
#include <Decoding/SpanDecoder.h>
#include <Processor/SchemaMetadata.h>

#include <mlx/array.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2 {

// What every span prompt of one record shares.
struct SpanTaskContext {
    const SpanDecoder& decoder;
    std::size_t textLen;    // words of the text
    std::string_view text;  // the normalised text the word offsets refer to
    const std::vector<std::size_t>& startMappings;
    const std::vector<std::size_t>& endMappings;
    float threshold;  // for every label, role and field without a threshold of its own
    const SchemaMetadata& metadata;
    const ChoiceFields& choiceFields;
    bool includeConfidence;
    bool includeSpans;
};

// "entities": an empty mapping; any other task: an empty list.
ResultValue emptySpanTaskResult(std::string_view taskType);

// scores [instances ≥ 1, fields, positions, widths]; a field past axis 1 is skipped.
ResultValue decodeEntities(const mlx::core::array& scores, const std::vector<std::string>& labels,
                           const SpanTaskContext& context);
ResultValue decodeRelations(const mlx::core::array& scores, const std::vector<std::string>& roles,
                            const SpanTaskContext& context);
ResultValue decodeStructures(std::string_view structureName, const mlx::core::array& scores,
                             const std::vector<std::string>& fields, const SpanTaskContext& context);

// decodeEntities for "entities", decodeRelations for "relations", decodeStructures otherwise.
ResultValue decodeSpanTask(std::string_view taskType, std::string_view promptName,
                           const mlx::core::array& scores, const std::vector<std::string>& fieldNames,
                           const SpanTaskContext& context);

}  // namespace gliner2
