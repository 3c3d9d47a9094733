// ClassificationDecodingTests.cpp: a classification prompt's value: which "classifications" entry a
// prompt reads (the first whose task begins the prompt's header), the settings taken from it, the
// activation, and the labels chosen from given probabilities.
#include <Decoding/ClassificationDecoding.h>
#include <Decoding/HostScores.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::ClassificationTask;
using gliner2::ResultValue;
using gliner2::SchemaMap;
using Labels = std::vector<std::string>;

SchemaMap schemaWith(SchemaMap classifications) {
    return SchemaMap{{"classifications", std::move(classifications)}};
}

TEST(ClassificationDecoding, FindsTheFirstEntryWhoseTaskBeginsTheHeader) {
    struct FindCase {
        const char* name;
        SchemaMap schema;
        std::string header;
        std::optional<Labels> labels;  // nullopt: no task
    };
    const FindCase cases[] = {
        {"the task of the same name", schemaWith({{{"task", "mood"}, {"labels", {"good", "bad"}}}}), "mood",
         Labels{"good", "bad"}},
        {"a task that begins the header takes its place when listed first",
         schemaWith({{{"task", "sent"}, {"labels", {"a"}}}, {{"task", "sentiment"}, {"labels", {"b"}}}}),
         "sentiment", Labels{"a"}},
        {"a header with descriptions still begins with its task",
         schemaWith({{{"task", "mood"}, {"labels", {"good"}}}}), "mood [DESCRIPTION] good: fine",
         Labels{"good"}},
        {"entries without a text task are passed over",
         schemaWith(
             {{{"labels", {"x"}}}, {{"task", 7}, {"labels", {"y"}}}, {{"task", "mood"}, {"labels", {"z"}}}}),
         "mood", Labels{"z"}},
        {"a matching entry whose labels are no texts ends the search",
         schemaWith({{{"task", "mood"}, {"labels", {1, 2}}}, {{"task", "mood"}, {"labels", {"z"}}}}), "mood",
         std::nullopt},
        {"no entry matches", schemaWith({{{"task", "topic"}, {"labels", {"a"}}}}), "mood", std::nullopt},
        {"classifications that are no list", schemaWith({{"task", "mood"}}), "mood", std::nullopt},
        {"no classifications at all", SchemaMap::object(), "mood", std::nullopt},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ClassificationTask> task = gliner2::findClassificationTask(c.schema, c.header);
        ASSERT_EQ(task.has_value(), c.labels.has_value());
        if (task) {
            EXPECT_EQ(task->labels, *c.labels);
        }
    }
}

TEST(ClassificationDecoding, ReadsTheSettingsOrTheirDefaults) {
    struct SettingsCase {
        const char* name;
        SchemaMap entry;
        bool multiLabel;
        float clsThreshold;
        std::string classAct;
    };
    const SettingsCase cases[] = {
        {"as the schema builder writes them",
         {{"task", "t"},
          {"labels", Labels{}},
          {"multi_label", true},
          {"cls_threshold", 0.3f},
          {"class_act", "softmax"}},
         true,
         0.3f,
         "softmax"},
        {"absent", {{"task", "t"}, {"labels", Labels{}}}, false, 0.5f, "auto"},
        {"of other types",
         {{"task", "t"}, {"labels", Labels{}}, {"multi_label", 1}, {"cls_threshold", 1}, {"class_act", 2}},
         false,
         0.5f,
         "auto"},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ClassificationTask> task =
            gliner2::findClassificationTask(schemaWith(SchemaMap::array({c.entry})), "t");
        ASSERT_TRUE(task);
        EXPECT_EQ(task->multiLabel, c.multiLabel);
        EXPECT_FLOAT_EQ(task->clsThreshold, c.clsThreshold);
        EXPECT_EQ(task->classAct, c.classAct);
    }
}

TEST(ClassificationDecoding, AppliesTheActivationTheTaskAsksFor) {
    const std::vector<float> logits = {2.0f, 0.0f, -1.0f};
    const mx::array input(logits.begin(), {3}, mx::float32);
    std::vector<float> sigmoid;
    double total = 0.0;
    for (const float logit : logits) {
        sigmoid.push_back(1.0f / (1.0f + std::exp(-logit)));
        total += std::exp(logit);
    }
    std::vector<float> softmax;
    for (const float logit : logits) {
        softmax.push_back(static_cast<float>(std::exp(logit) / total));
    }
    struct ActivationCase {
        const char* classAct;
        bool multiLabel;
        const std::vector<float>& expected;
    };
    const ActivationCase cases[] = {
        {"auto", true, sigmoid},    {"auto", false, softmax},         {"sigmoid", false, sigmoid},
        {"softmax", true, softmax}, {"anything else", true, sigmoid},
    };
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(std::string(c.classAct) + (c.multiLabel ? ", multi-label" : ", single label"));
        ClassificationTask task;
        task.classAct = c.classAct;
        task.multiLabel = c.multiLabel;
        const std::vector<float> actual =
            orvalen::testing::floatValues(gliner2::classificationProbabilities(input, task));
        ASSERT_EQ(actual.size(), c.expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i], c.expected[i], 1e-6);
        }
    }
}

ResultValue withConfidence(const char* label, float confidence) {
    return ResultValue(
        ResultValue::Mapping{{"label", ResultValue(label)}, {"confidence", ResultValue(confidence)}});
}

TEST(ClassificationDecoding, ChoosesLabelsFromTheProbabilities) {
    struct ChoiceCase {
        const char* name;
        std::vector<float> probabilities;
        bool multiLabel;
        float clsThreshold;
        bool includeConfidence;
        std::optional<ResultValue> expected;
    };
    const Labels labels = {"a", "b", "c"};
    const ChoiceCase cases[] = {
        {"multi-label: every label at or above the threshold, in label order",
         {0.9f, 0.2f, 0.3f},
         true,
         0.3f,
         true,
         ResultValue(ResultValue::List{withConfidence("a", 0.9f), withConfidence("c", 0.3f)})},
        {"multi-label without confidence: label texts",
         {0.9f, 0.2f, 0.3f},
         true,
         0.3f,
         false,
         ResultValue(ResultValue::List{ResultValue("a"), ResultValue("c")})},
        {"multi-label where none passes: the most probable alone",
         {0.1f, 0.25f, 0.2f},
         true,
         0.3f,
         true,
         ResultValue(ResultValue::List{withConfidence("b", 0.25f)})},
        {"single label: the most probable, whatever the threshold",
         {0.2f, 0.3f, 0.25f},
         false,
         0.9f,
         false,
         ResultValue("b")},
        {"single label: a tie keeps the first",
         {0.4f, 0.4f, 0.2f},
         false,
         0.5f,
         true,
         withConfidence("a", 0.4f)},
        {"fewer probabilities than labels: nothing", {0.9f, 0.1f}, false, 0.5f, true, std::nullopt},
        {"single label whose best position is no label's: nothing",
         {0.1f, 0.1f, 0.1f, 0.7f},
         false,
         0.5f,
         true,
         std::nullopt},
        {"multi-label whose best position is no label's: an empty list",
         {0.1f, 0.1f, 0.1f, 0.7f},
         true,
         0.5f,
         true,
         ResultValue(ResultValue::List{})},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClassificationTask task;
        task.labels = labels;
        task.multiLabel = c.multiLabel;
        task.clsThreshold = c.clsThreshold;
        EXPECT_EQ(gliner2::decodeClassification(c.probabilities, task, c.includeConfidence), c.expected);
    }
}

TEST(ArgmaxPosition, TakesTheFirstLargestValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct ArgmaxCase {
        const char* name;
        std::vector<float> values;
        std::optional<std::size_t> expected;
    };
    const ArgmaxCase cases[] = {
        {"the largest", {0.1f, 3.0f, 2.0f}, 1},
        {"a tie keeps the first", {5.0f, 1.0f, 5.0f}, 0},
        {"a value that is not a number ranks last", {nan, -7.0f, nan}, 1},
        {"only values that are not numbers: the first", {nan, nan}, 0},
        {"no values", {}, std::nullopt},
    };
    for (const ArgmaxCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gliner2::argmaxPosition(c.values), c.expected);
    }
}

}  // namespace
