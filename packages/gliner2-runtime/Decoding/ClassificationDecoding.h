// ClassificationDecoding.h: the value of one classification prompt. The schema's "classifications"
// entry of the prompt gives the labels and settings; the classifier's logits, one per "[L]" label
// marker, become probabilities ("sigmoid", "softmax", or "auto": sigmoid for multi-label tasks,
// softmax otherwise) and then the chosen label or labels:
//   multi-label   every label whose probability reaches cls_threshold, in label order; when none
//                 does, the single most probable label: [label…] or [{"label", "confidence"}…]
//   single label  the most probable label, whatever cls_threshold says: label or {"label", "confidence"}
// Pure functions over the schema map and host probabilities, besides the activation on mlx arrays.
#pragma once

#include <Decoding/ResultValue.h>
#include <Processor/SchemaMap.h>

#include <mlx/array.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2 {

struct ClassificationTask {
    std::vector<std::string> labels;
    bool multiLabel = false;        // "multi_label", when a Bool
    float clsThreshold = 0.5f;      // "cls_threshold", when a floating-point number
    std::string classAct = "auto";  // "class_act", when a text
};

// The entry of schema["classifications"] for the prompt whose header (third token, uncut) is given:
// the first entry holding a text "task" that the header starts with, so a task name that begins
// another one's can take its place. Nothing when no entry matches, when the matching entry's "labels"
// is not a list of texts (later entries are not looked at), or when "classifications" is not a list.
std::optional<ClassificationTask> findClassificationTask(const SchemaMap& schema,
                                                         std::string_view promptHeader);

// The activation the task asks for, applied to its logits [labels].
mlx::core::array classificationProbabilities(const mlx::core::array& logits, const ClassificationTask& task);

// The chosen label(s) for the probabilities read back in label order; nothing when there are fewer
// probabilities than labels, or for a single-label task whose most probable position is no label's.
std::optional<ResultValue> decodeClassification(const std::vector<float>& probabilities,
                                                const ClassificationTask& task, bool includeConfidence);

}  // namespace gliner2
