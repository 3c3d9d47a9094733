#include "ClassificationDecoding.h"

#include <Decoding/HostScores.h>

#include <mlx/ops.h>

namespace gliner2 {

namespace mx = mlx::core;

namespace {

ResultValue chosenLabel(const std::string& label, float probability, bool includeConfidence) {
    if (!includeConfidence) {
        return ResultValue(label);
    }
    return ResultValue(
        ResultValue::Mapping{{"label", ResultValue(label)}, {"confidence", ResultValue(probability)}});
}

bool usesSigmoid(const ClassificationTask& task) {
    if (task.classAct == "sigmoid") {
        return true;
    }
    if (task.classAct == "softmax") {
        return false;
    }
    return task.multiLabel;
}

}  // namespace

std::optional<ClassificationTask> findClassificationTask(const SchemaMap& schema,
                                                         std::string_view promptHeader) {
    const SchemaMap* entries = arrayMember(schema, "classifications");
    if (entries == nullptr) {
        return std::nullopt;
    }
    for (const SchemaMap& entry : *entries) {
        const std::string* name = textMember(entry, "task");
        if (name == nullptr || !promptHeader.starts_with(*name)) {
            continue;
        }
        const SchemaMap* labels = arrayMember(entry, "labels");
        std::optional<std::vector<std::string>> labelTexts = labels ? textList(*labels) : std::nullopt;
        if (!labelTexts) {
            return std::nullopt;
        }
        ClassificationTask task;
        task.labels = std::move(*labelTexts);
        if (const auto multiLabel = entry.find("multi_label");
            multiLabel != entry.end() && multiLabel->is_boolean()) {
            task.multiLabel = multiLabel->get<bool>();
        }
        // A JSON number does not say whether it was a 32- or a 64-bit float: every floating-point
        // number is the threshold; an integer, like any other type, leaves the default.
        if (const auto threshold = entry.find("cls_threshold");
            threshold != entry.end() && threshold->is_number_float()) {
            task.clsThreshold = threshold->get<float>();
        }
        if (const std::string* activation = textMember(entry, "class_act")) {
            task.classAct = *activation;
        }
        return task;
    }
    return std::nullopt;
}

mx::array classificationProbabilities(const mx::array& logits, const ClassificationTask& task) {
    return usesSigmoid(task) ? mx::sigmoid(logits) : mx::softmax(logits, -1);
}

std::optional<ResultValue> decodeClassification(const std::vector<float>& probabilities,
                                                const ClassificationTask& task, bool includeConfidence) {
    if (probabilities.size() < task.labels.size()) {
        return std::nullopt;
    }
    const std::optional<std::size_t> best = argmaxPosition(probabilities);
    const bool bestIsALabel = best && *best < task.labels.size();
    if (!task.multiLabel) {
        if (!bestIsALabel) {
            return std::nullopt;
        }
        return chosenLabel(task.labels[*best], probabilities[*best], includeConfidence);
    }
    ResultValue::List chosen;
    for (std::size_t position = 0; position < task.labels.size(); ++position) {
        if (probabilities[position] >= task.clsThreshold) {
            chosen.push_back(chosenLabel(task.labels[position], probabilities[position], includeConfidence));
        }
    }
    if (chosen.empty() && bestIsALabel) {
        chosen.push_back(chosenLabel(task.labels[*best], probabilities[*best], includeConfidence));
    }
    return ResultValue(std::move(chosen));
}

}  // namespace gliner2
