// ReferenceExtraction.h: whole extractions of the float64 reference (reference.py extract, written
// independently of the runtime from the same rules) and their comparison with the runtime's results.
// A case names a text, a schema, a threshold, the two flags and the operation that runs it (extract
// with the whole schema, or one of the single-task conveniences); the schema is described as the
// reference reads it and built for the runtime from that same description, so both run one schema:
//   {"structures": [{"name", "fields": [{"name", "dtype"?, "choices"?, "threshold"?}]}],
//    "entities": [labels], "relations": [names],
//    "classifications": [{"task", "labels", "multi_label"?, "threshold"?}]}
// Results must agree exactly in keys, texts, offsets and order, and in confidences within 1e-4. The
// reference also reports how close each decision came to flipping (a score and its threshold, two
// overlapping candidates, neighbours in a list, the winning count or label and the runner-up):
// expectDecisionsClear asserts they all lie at least 1e-3 apart, so that float32 arithmetic cannot
// honestly decide otherwise than float64 and any disagreement is a fault.
#pragma once

#include <Decoding/ResultValue.h>
#include <Model/ExtractionPipeline.h>
#include <Model/GLiNER2.h>
#include <Processor/Schema.h>

#include "TinyModel.h"

#include <Gliner2TestSupport/Gliner2Reference.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gliner2::testing {

inline constexpr double kConfidenceTolerance = 1e-4;
inline constexpr double kDecisionMargin = 1e-3;

// How the runtime is called: extract with the built schema, extractEntities with its labels,
// extractRelations with its relations, or classifyText with its one classification (whose threshold
// is the call's).
enum class Operation { extract, extractEntities, extractRelations, classifyText };

struct ExtractionCase {
    std::string name;
    std::string text;
    nlohmann::json schema;
    Operation operation = Operation::extract;
    float threshold = 0.5f;
    bool includeConfidence = true;
    bool includeSpans = true;
};

// A tiny checkpoint whose span scores suit whole extractions (tiny_checkpoint.py: the extraction
// span gain), pooling sub-tokens by `pooling`.
inline std::filesystem::path writeExtractionCheckpoint(const std::filesystem::path& folder,
                                                       const std::string& pooling = "first") {
    orvalen::testing::runGliner2Reference(
        {"checkpoint", folder.string(), "--for-extraction", "--token-pooling", pooling});
    return folder;
}

// The runtime's schema for a case's description.
inline Schema schemaOf(const nlohmann::json& description) {
    Schema schema;
    for (const nlohmann::json& structure : description.value("structures", nlohmann::json::array())) {
        StructureBuilder builder = schema.structure(structure.at("name").get<std::string>());
        for (const nlohmann::json& field : structure.at("fields")) {
            std::optional<std::vector<std::string>> choices;
            if (field.contains("choices")) {
                choices = field.at("choices").get<std::vector<std::string>>();
            }
            std::optional<float> threshold;
            if (field.contains("threshold")) {
                threshold = field.at("threshold").get<float>();
            }
            builder.field(field.at("name").get<std::string>(), field.value("dtype", "list"), choices,
                          std::nullopt, threshold);
        }
        builder.done();
    }
    if (description.contains("entities")) {
        schema.entities(description.at("entities").get<std::vector<std::string>>());
    }
    if (description.contains("relations")) {
        schema.relations(description.at("relations").get<std::vector<std::string>>());
    }
    for (const nlohmann::json& task : description.value("classifications", nlohmann::json::array())) {
        schema.classification(task.at("task").get<std::string>(),
                              task.at("labels").get<std::vector<std::string>>(),
                              task.value("multi_label", false), task.value("threshold", 0.5f));
    }
    return schema;
}

// The case run by the runtime's operation.
inline ExtractionResult runCase(const GLiNER2& model, const ExtractionCase& c) {
    const auto texts = [&](const char* key) { return c.schema.at(key).get<std::vector<std::string>>(); };
    switch (c.operation) {
        case Operation::extractEntities:
            return model.extractEntities(c.text, texts("entities"), c.threshold, c.includeConfidence,
                                         c.includeSpans);
        case Operation::extractRelations:
            return model.extractRelations(c.text, texts("relations"), c.threshold, c.includeConfidence,
                                          c.includeSpans);
        case Operation::classifyText: {
            const nlohmann::json& task = c.schema.at("classifications").at(0);
            return model.classifyText(c.text, task.at("task").get<std::string>(),
                                      task.at("labels").get<std::vector<std::string>>(),
                                      task.value("multi_label", false), c.threshold, c.includeConfidence);
        }
        case Operation::extract:
            break;
    }
    return model.extract(c.text, schemaOf(c.schema), c.threshold, c.includeConfidence, c.includeSpans);
}

// The reference's outputs, {"<name>": {"result", "margins"}}, for cases on the checkpoint in `folder`.
inline nlohmann::json referenceExtractions(const std::filesystem::path& folder,
                                           const std::vector<ExtractionCase>& cases,
                                           const std::filesystem::path& workFolder) {
    nlohmann::json document = nlohmann::json::object();
    for (const ExtractionCase& c : cases) {
        nlohmann::json schema = c.schema;
        if (c.operation == Operation::classifyText) {
            schema["classifications"][0]["threshold"] = c.threshold;
        }
        document[c.name] = {{"text", c.text},
                            {"schema", schema},
                            {"threshold", c.threshold},
                            {"include_confidence", c.includeConfidence},
                            {"include_spans", c.includeSpans && c.operation != Operation::classifyText}};
    }
    return orvalen::testing::runGliner2ReferenceExtraction(folder, document, workFolder);
}

inline void expectDecisionsClear(const nlohmann::json& margins) {
    for (const auto& [decision, distance] : margins.items()) {
        EXPECT_GE(distance.get<double>(), kDecisionMargin)
            << "the reference's closest '" << decision << "' decision is too close to call in float32";
    }
}

// `actual` against the reference's JSON rendering of the same value: texts and integers exactly,
// floats within kConfidenceTolerance, a text pair as a two-element list, mappings key for key.
inline void expectMatches(const ResultValue& actual, const nlohmann::json& expected,
                          const std::string& path) {
    SCOPED_TRACE(path);
    if (expected.is_string()) {
        ASSERT_TRUE(actual.asText() != nullptr) << actual;
        EXPECT_EQ(*actual.asText(), expected.get<std::string>());
    } else if (expected.is_number_integer()) {
        ASSERT_TRUE(actual.asInteger() != nullptr) << actual;
        EXPECT_EQ(*actual.asInteger(), expected.get<std::int64_t>());
    } else if (expected.is_number_float()) {
        ASSERT_TRUE(actual.asFloat() != nullptr) << actual;
        EXPECT_NEAR(*actual.asFloat(), expected.get<double>(), kConfidenceTolerance);
    } else if (expected.is_array() && actual.asTextPair() != nullptr) {
        ASSERT_EQ(expected.size(), 2u) << actual;
        EXPECT_EQ(actual.asTextPair()->first, expected[0].get<std::string>());
        EXPECT_EQ(actual.asTextPair()->second, expected[1].get<std::string>());
    } else if (expected.is_array()) {
        ASSERT_TRUE(actual.asList() != nullptr) << actual;
        const ResultValue::List& list = *actual.asList();
        ASSERT_EQ(list.size(), expected.size()) << actual << "\nexpected " << expected.dump();
        for (std::size_t index = 0; index < list.size(); ++index) {
            expectMatches(list[index], expected[index], path + "[" + std::to_string(index) + "]");
        }
    } else {
        ASSERT_TRUE(expected.is_object()) << expected.dump();
        ASSERT_TRUE(actual.asMapping() != nullptr) << actual;
        const ResultValue::Mapping& mapping = *actual.asMapping();
        std::vector<std::string> actualKeys;
        for (const auto& [key, value] : mapping) {
            actualKeys.push_back(key);
        }
        std::vector<std::string> expectedKeys;
        for (const auto& [key, value] : expected.items()) {
            expectedKeys.push_back(key);
        }
        std::sort(expectedKeys.begin(), expectedKeys.end());
        ASSERT_EQ(actualKeys, expectedKeys) << actual;
        for (const auto& [key, value] : mapping) {
            expectMatches(value, expected.at(key), path + "." + key);
        }
    }
}

inline void expectMatches(const ExtractionResult& actual, const nlohmann::json& expected) {
    expectMatches(ResultValue(actual), expected, "result");
}

// A result as the reference writes one, so two results of the runtime compare like a result and the
// reference's: a text pair becomes a two-element list.
inline nlohmann::json asJson(const ResultValue& value) {
    if (const std::string* text = value.asText()) {
        return *text;
    }
    if (const float* number = value.asFloat()) {
        return static_cast<double>(*number);
    }
    if (const std::int64_t* integer = value.asInteger()) {
        return *integer;
    }
    if (const ResultValue::TextPair* pair = value.asTextPair()) {
        return nlohmann::json::array({pair->first, pair->second});
    }
    if (const ResultValue::List* list = value.asList()) {
        nlohmann::json elements = nlohmann::json::array();
        for (const ResultValue& element : *list) {
            elements.push_back(asJson(element));
        }
        return elements;
    }
    nlohmann::json members = nlohmann::json::object();
    for (const auto& [key, element] : *value.asMapping()) {
        members[key] = asJson(element);
    }
    return members;
}

}  // namespace gliner2::testing
