#include "SpanTaskDecoding.h"

#include <mlx/ops.h>

#include <optional>

namespace gliner2 {

namespace mx = mlx::core;

namespace {

// The [positions, widths] matrix of instance c and field f of a [C, F, positions, widths] part.
mx::array matrixOf(const mx::array& part, int instance, int field) {
    const int positions = part.shape(2);
    const int widths = part.shape(3);
    return mx::reshape(mx::slice(part, {instance, field, 0, 0}, {instance + 1, field + 1, positions, widths}),
                       {positions, widths});
}

// The text part of a score tensor, and its spans for one instance and field.
class TextScores {
public:
    TextScores(const mx::array& scores, const SpanTaskContext& context)
        : context_(context), part_(context.decoder.getTextSpanScores(scores, context.textLen)) {}

    int instances() const { return part_.ndim() == 4 ? part_.shape(0) : 0; }
    int fields() const { return part_.ndim() == 4 ? part_.shape(1) : 0; }

    std::vector<ExtractedSpan> spans(int instance, int field, float threshold) const {
        return context_.decoder.findSpans(matrixOf(part_, instance, field), threshold, context_.textLen,
                                          context_.text, context_.startMappings, context_.endMappings);
    }

    // The first span found: the earliest start word, then the shortest.
    std::optional<ExtractedSpan> firstSpan(int instance, int field, float threshold) const {
        std::vector<ExtractedSpan> found = spans(instance, field, threshold);
        return found.empty() ? std::nullopt : std::optional<ExtractedSpan>(std::move(found.front()));
    }

private:
    const SpanTaskContext& context_;
    mx::array part_;
};

float entityThreshold(const std::string& label, const SpanTaskContext& context) {
    const auto found = context.metadata.entityMetadata.find(label);
    if (found != context.metadata.entityMetadata.end() && found->second.threshold) {
        return *found->second.threshold;
    }
    return context.threshold;
}

// An instance is kept when something in it is not empty: a list with elements, a text with
// characters, or any mapping.
bool holdsSomething(const ResultValue::Mapping& instance) {
    for (const auto& [field, value] : instance) {
        const ResultValue::List* list = value.asList();
        const std::string* text = value.asText();
        if ((list != nullptr && !list->empty()) || (text != nullptr && !text->empty()) ||
            value.asMapping() != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

ResultValue emptySpanTaskResult(std::string_view taskType) {
    return taskType == "entities" ? ResultValue(ResultValue::Mapping{}) : ResultValue(ResultValue::List{});
}

ResultValue decodeEntities(const mx::array& scores, const std::vector<std::string>& labels,
                           const SpanTaskContext& context) {
    const TextScores text(scores, context);
    ResultValue::Mapping out;
    for (std::size_t position = 0; position < labels.size(); ++position) {
        if (text.instances() < 1 || static_cast<int>(position) >= text.fields()) {
            continue;
        }
        const std::string& label = labels[position];
        const std::vector<ExtractedSpan> spans =
            text.spans(0, static_cast<int>(position), entityThreshold(label, context));
        out.insert_or_assign(label, ResultValue(context.decoder.formatSpans(spans, context.includeConfidence,
                                                                            context.includeSpans)));
    }
    return ResultValue(std::move(out));
}

ResultValue decodeRelations(const mx::array& scores, const std::vector<std::string>& roles,
                            const SpanTaskContext& context) {
    const TextScores text(scores, context);
    ResultValue::List instances;
    if (roles.size() < 2) {
        return ResultValue(std::move(instances));
    }
    for (int instance = 0; instance < text.instances(); ++instance) {
        // Only the head (role 0) and the tail (role 1) make the instance; further roles are ignored.
        const auto roleSpan = [&](int role) {
            return role < text.fields() ? text.firstSpan(instance, role, context.threshold) : std::nullopt;
        };
        const std::optional<ExtractedSpan> head = roleSpan(0);
        const std::optional<ExtractedSpan> tail = roleSpan(1);
        if (!head || !tail) {
            continue;
        }
        if (!context.includeConfidence && !context.includeSpans) {
            instances.emplace_back(ResultValue::TextPair{head->text, tail->text});
            continue;
        }
        instances.emplace_back(ResultValue::Mapping{
            {"head", renderedSpan(*head, context.includeConfidence, context.includeSpans)},
            {"tail", renderedSpan(*tail, context.includeConfidence, context.includeSpans)},
        });
    }
    return ResultValue(std::move(instances));
}

ResultValue decodeStructures(std::string_view structureName, const mx::array& scores,
                             const std::vector<std::string>& fields, const SpanTaskContext& context) {
    const TextScores text(scores, context);
    const mx::array prefix = context.decoder.getChoiceFieldScores(scores, context.textLen);
    ResultValue::List instances;
    for (int instance = 0; instance < text.instances(); ++instance) {
        ResultValue::Mapping values;
        for (std::size_t position = 0; position < fields.size() && static_cast<int>(position) < text.fields();
             ++position) {
            const std::string& field = fields[position];
            const int fieldIndex = static_cast<int>(position);
            const std::string key = std::string(structureName) + "." + field;
            const auto metadata = context.metadata.fieldMetadata.find(key);
            const bool described = metadata != context.metadata.fieldMetadata.end();
            const std::string dtype = described ? metadata->second.dtype : "list";
            const float threshold =
                described && metadata->second.threshold ? *metadata->second.threshold : context.threshold;

            if (const auto choices = context.choiceFields.find(key); choices != context.choiceFields.end()) {
                // The prefix scores come without the prompt's tokens, so a choice is only ever found
                // through a token list; as things stand that list is empty and no choice is picked.
                if (std::optional<ResultValue> chosen = context.decoder.decodeChoiceField(
                        matrixOf(prefix, instance, fieldIndex), choices->second, {}, threshold, dtype)) {
                    values.insert_or_assign(field, std::move(*chosen));
                }
                continue;
            }
            if (dtype == "list") {
                values.insert_or_assign(field, ResultValue(context.decoder.formatSpans(
                                                   text.spans(instance, fieldIndex, threshold),
                                                   context.includeConfidence, context.includeSpans)));
            } else if (std::optional<ExtractedSpan> span = text.firstSpan(instance, fieldIndex, threshold)) {
                values.insert_or_assign(field,
                                        renderedSpan(*span, context.includeConfidence, context.includeSpans));
            }
        }
        if (holdsSomething(values)) {
            instances.emplace_back(std::move(values));
        }
    }
    return ResultValue(std::move(instances));
}

ResultValue decodeSpanTask(std::string_view taskType, std::string_view promptName, const mx::array& scores,
                           const std::vector<std::string>& fieldNames, const SpanTaskContext& context) {
    if (taskType == "entities") {
        return decodeEntities(scores, fieldNames, context);
    }
    if (taskType == "relations") {
        return decodeRelations(scores, fieldNames, context);
    }
    return decodeStructures(promptName, scores, fieldNames, context);
}

}  // namespace gliner2
