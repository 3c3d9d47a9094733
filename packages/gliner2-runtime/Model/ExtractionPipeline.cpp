#include "ExtractionPipeline.h"

#include <Decoding/ClassificationDecoding.h>
#include <Decoding/HostScores.h>
#include <Decoding/PromptReading.h>
#include <Decoding/SpanDecoder.h>
#include <Decoding/SpanTaskDecoding.h>
#include <Model/ExtractionError.h>
#include <Pipeline/SchemaMarkers.h>
#include <Pipeline/WordPooling.h>
#include <Processor/BatchCollation.h>

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <optional>

namespace gliner2 {

namespace mx = mlx::core;

namespace {

constexpr std::string_view kClassifications = "classifications";

mx::array positionsArray(const std::vector<int>& positions) {
    return mx::array(positions.begin(), {static_cast<int>(positions.size())}, mx::int32);
}

// Row r of the batch's encoder output, [tokens, D].
mx::array recordStates(const mx::array& hidden, std::size_t record) {
    const int row = static_cast<int>(record);
    const int tokens = hidden.shape(1);
    const int width = hidden.shape(2);
    return mx::reshape(mx::slice(hidden, {row, 0, 0}, {row + 1, tokens, width}), {tokens, width});
}

// A span prompt's value: how many instances the count predictor sees in the prompt's "[P]" vector,
// then every span of the text against every field of each instance.
ResultValue spanResult(const Extractor& model, std::string_view taskType, std::string_view name,
                       const mx::array& schemaVectors, const SpanInfo& spans,
                       const std::vector<std::string>& fields, const SpanTaskContext& context) {
    if (fields.empty()) {
        return emptySpanTaskResult(taskType);
    }
    const mx::array promptVector = mx::slice(schemaVectors, {0, 0}, {1, schemaVectors.shape(1)});
    const std::optional<std::size_t> count = argmaxPosition(hostScores(model.countPred()(promptVector)));
    if (!count || *count < 1) {
        return emptySpanTaskResult(taskType);
    }
    mx::array scores = model.computeSpanScores(spans, schemaVectors, static_cast<int>(*count));
    mx::eval(scores);
    return decodeSpanTask(taskType, name, scores, fields, context);
}

// A classification prompt's value: one classifier logit per "[L]" label vector (rows 1 onward).
std::optional<ResultValue> classificationResult(const Extractor& model, const SchemaMap& schema,
                                                const mx::array& schemaVectors, const std::string& header,
                                                bool includeConfidence) {
    const std::optional<ClassificationTask> task = findClassificationTask(schema, header);
    if (!task) {
        return std::nullopt;
    }
    std::vector<float> probabilities;
    if (schemaVectors.shape(0) > 1) {
        const mx::array labelVectors =
            mx::slice(schemaVectors, {1, 0}, {schemaVectors.shape(0), schemaVectors.shape(1)});
        const mx::array logits = mx::reshape(model.classifier()(labelVectors), {-1});
        probabilities = hostScores(classificationProbabilities(logits, *task));
    }
    return decodeClassification(probabilities, *task, includeConfidence);
}

// Runs one extraction step at the pipeline's boundary: what the runtime already labelled passes,
// anything else (mlx's exceptions, allocation failures, the extractor's errors) becomes
// ExtractionError.
template <typename Step>
auto labelled(Step&& step) {
    try {
        return step();
    } catch (const ExtractionError&) {
        throw;
    } catch (const std::exception& error) {
        throw ExtractionError(error.what());
    }
}

}  // namespace

ExtractionPipeline::ExtractionPipeline(const Extractor& model, const SchemaTransformer& processor)
    : model_(model), processor_(processor) {}

std::vector<ExtractionResult> ExtractionPipeline::batchExtract(const std::vector<std::string>& texts,
                                                               const Schema& schema, int batchSize,
                                                               const ExtractionOptions& options) const {
    if (batchSize == 0) {
        throw ExtractionError("the batch size must be at least 1, not 0");
    }
    if (texts.empty() || batchSize < 0) {
        return {};
    }
    return labelled([&] {
        const SchemaMap schemaMap = schema.build();
        std::vector<TransformedRecord> records;
        records.reserve(texts.size());
        for (const std::string& text : texts) {
            records.push_back(processor_.transform(SchemaTransformer::normalizeText(text), schemaMap));
        }
        std::vector<ExtractionResult> results;
        results.reserve(texts.size());
        const auto size = static_cast<std::size_t>(batchSize);
        for (std::size_t first = 0; first < records.size(); first += size) {
            const std::size_t last = std::min(records.size(), first + size);
            const std::vector<TransformedRecord> chunk(records.begin() + static_cast<std::ptrdiff_t>(first),
                                                       records.begin() + static_cast<std::ptrdiff_t>(last));
            for (ExtractionResult& result :
                 extractFromBatch(collateBatch(chunk), schema.metadata(), options)) {
                results.push_back(std::move(result));
            }
        }
        return results;
    });
}

std::vector<ExtractionResult> ExtractionPipeline::extractFromBatch(const PreprocessedBatch& batch,
                                                                   const SchemaMetadata& metadata,
                                                                   const ExtractionOptions& options) const {
    if (batch.isEmpty()) {
        return {};
    }
    return labelled([&] {
        mx::array hidden = model_.encode(batch.inputIds, batch.attentionMask).lastHiddenState;
        mx::eval(hidden);
        std::vector<ExtractionResult> results;
        results.reserve(batch.count());
        for (std::size_t record = 0; record < batch.count(); ++record) {
            results.push_back(extractRecord(batch, record, hidden, metadata, options));
        }
        return results;
    });
}

ExtractionResult ExtractionPipeline::extractRecord(const PreprocessedBatch& batch, std::size_t record,
                                                   const mx::array& hidden, const SchemaMetadata& metadata,
                                                   const ExtractionOptions& options) const {
    // collateBatch gives every record each of these lists; a batch built otherwise yields nothing
    // for a record it does not describe.
    const bool described = record < batch.mappedIndices.size() && record < batch.schemaTokensList.size() &&
                           record < batch.taskTypes.size() && record < batch.originalTexts.size() &&
                           record < batch.originalSchemas.size() && record < batch.startMappings.size() &&
                           record < batch.endMappings.size();
    if (!described) {
        return {};
    }
    const std::vector<MappedIndex>& mapping = batch.mappedIndices[record];
    const std::vector<std::vector<std::string>>& prompts = batch.schemaTokensList[record];
    const std::vector<std::string>& taskTypes = batch.taskTypes[record];
    const SchemaMap& schema = batch.originalSchemas[record];

    const mx::array states = recordStates(hidden, record);
    const mx::array words =
        poolTextEmbeddings(states, mapping, processor_.tokenPooling(), model_.hiddenSize());
    const std::size_t textLen =
        std::min(batch.startMappings[record].size(), static_cast<std::size_t>(words.shape(0)));
    const std::vector<std::vector<int>> markers =
        schemaMarkerPositions(mapping, prompts.size(), batch.getInputIds(record), processor_.tokenizer());

    const bool anySpanTask = std::any_of(taskTypes.begin(), taskTypes.end(),
                                         [](const std::string& task) { return task != kClassifications; });
    std::optional<SpanInfo> spans;
    if (anySpanTask && textLen >= 1) {
        spans = model_.computeSpanRep(words, false);
    }
    const SpanDecoder decoder(model_.maxWidth());
    const ChoiceFields choices = choiceFields(schema);
    const SpanTaskContext context{decoder,
                                  textLen,
                                  batch.originalTexts[record],
                                  batch.startMappings[record],
                                  batch.endMappings[record],
                                  options.threshold,
                                  metadata,
                                  choices,
                                  options.includeConfidence,
                                  options.includeSpans};

    ExtractionResult results;
    for (std::size_t prompt = 0; prompt < prompts.size(); ++prompt) {
        const std::vector<std::string>& tokens = prompts[prompt];
        if (tokens.size() < 4 || markers[prompt].empty() || prompt >= taskTypes.size()) {
            continue;
        }
        const std::string name = promptName(tokens);
        const mx::array schemaVectors = mx::take(states, positionsArray(markers[prompt]), 0);  // [M, D]
        if (taskTypes[prompt] == kClassifications) {
            if (std::optional<ResultValue> value = classificationResult(
                    model_, schema, schemaVectors, tokens[2], options.includeConfidence)) {
                results.insert_or_assign(name, std::move(*value));
            }
        } else if (spans) {
            results.insert_or_assign(name, spanResult(model_, taskTypes[prompt], name, schemaVectors, *spans,
                                                      promptFieldNames(tokens), context));
        }
    }
    return results;
}

}  // namespace gliner2
