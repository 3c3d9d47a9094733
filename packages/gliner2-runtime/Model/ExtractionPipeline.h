// ExtractionPipeline.h: the extraction operations of a loaded model, from texts and a schema to one
// result mapping per text (keys: the prompts' names; values: SpanTaskDecoding.h and
// ClassificationDecoding.h):
//   1. each text normalised (an empty text becomes ".", a text not ending in ".", "!" or "?" gets
//      a ".") and turned into one record with the schema's prompts (SchemaTransformer::transform);
//   2. the records cut into batches of batchSize, each collated and encoded in one encoder pass;
//   3. per record: word vectors pooled from the text's sub-tokens (WordPooling.h), each prompt's
//      schema vectors gathered at its markers (SchemaMarkers.h), and the span candidates built once
//      when a prompt other than a classification needs them;
//   4. per prompt, in prompt order: classifications through the classifier, every other task through
//      the count predictor (the arg-max of its logits; no instance gives an empty value), the count
//      embedding and the span scores, then its decoder. The later of two prompts of one name wins.
// A prompt of fewer than four tokens, without markers or without a task kind adds nothing.
//
// The decoders read the words as the last textLen positions of each score tensor, textLen being the
// number of words of the text: with choice fields in the schema the classification prefix comes
// first among the word vectors, and the span offsets must not shift onto the wrong words.
//
// Errors: every failure of the computation (mlx's, the extractor's) becomes ExtractionError, so no
// library exception leaves unlabelled; a batchSize of 0 is refused with ExtractionError before any
// work. Nothing is logged or printed. Not thread-safe, like the model it runs: one caller at a time.
#pragma once

#include <Decoding/ResultValue.h>
#include <Model/Extractor.h>
#include <Processor/PreprocessedBatch.h>
#include <Processor/Schema.h>
#include <Processor/SchemaMetadata.h>
#include <Processor/SchemaTransformer.h>

#include <string>
#include <vector>

namespace gliner2 {

// One text's result: from each prompt's name to its value.
using ExtractionResult = ResultValue::Mapping;

struct ExtractionOptions {
    float threshold = 0.5f;  // every label, role and field without a threshold of its own
    bool includeConfidence = false;
    bool includeSpans = false;
};

class ExtractionPipeline {
public:
    // Both must outlive the pipeline.
    ExtractionPipeline(const Extractor& model, const SchemaTransformer& processor);

    // One mapping per text, in text order. No texts, or a negative batch size: an empty list without
    // touching the model.
    std::vector<ExtractionResult> batchExtract(const std::vector<std::string>& texts, const Schema& schema,
                                               int batchSize, const ExtractionOptions& options) const;

    // One mapping per record of a collated batch; an empty batch gives none.
    std::vector<ExtractionResult> extractFromBatch(const PreprocessedBatch& batch,
                                                   const SchemaMetadata& metadata,
                                                   const ExtractionOptions& options) const;

private:
    ExtractionResult extractRecord(const PreprocessedBatch& batch, std::size_t record,
                                   const mlx::core::array& hidden, const SchemaMetadata& metadata,
                                   const ExtractionOptions& options) const;

    const Extractor& model_;
    const SchemaTransformer& processor_;
};

}  // namespace gliner2
