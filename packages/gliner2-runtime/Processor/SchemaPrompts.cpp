#include "SchemaPrompts.h"

#include <Processor/SpecialTokens.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace gliner2 {

namespace {

const SchemaMap kNoDescriptions = SchemaMap::object();

std::vector<std::string> sortedKeys(const SchemaMap& map) {
    std::vector<std::string> keys;
    if (map.is_object()) {
        for (const auto& [key, value] : map.items()) {
            keys.push_back(key);
        }
    }
    // std::string compares bytes as unsigned, which for UTF-8 is code point order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The order list `orders[name]` when it is a non-empty list of texts, else the sorted keys of
// `fields`.
std::vector<std::string> fieldList(const SchemaMap* orders, const std::string& name,
                                   const SchemaMap& fields) {
    if (orders != nullptr) {
        std::optional<std::vector<std::string>> order = textListMember(*orders, name);
        if (order && !order->empty()) {
            return std::move(*order);
        }
    }
    return sortedKeys(fields);
}

SchemaMap taskLabelValue() {
    return SchemaMap::array({1, SchemaMap::array()});
}

std::vector<std::string> promptElements(const std::string& name, const std::vector<std::string>& fields,
                                        std::string_view marker, const SchemaMap& descriptions) {
    std::string header = name;
    for (const std::string& field : fields) {
        if (const std::string* description = textMember(descriptions, field)) {
            header += " ";
            header += SpecialTokens::descToken;
            header += " " + field + ": " + *description;
        }
    }
    std::vector<std::string> elements{"(", std::string(SpecialTokens::pToken), header, "("};
    for (const std::string& field : fields) {
        elements.emplace_back(marker);
        elements.push_back(field);
    }
    elements.emplace_back(")");
    elements.emplace_back(")");
    return elements;
}

// Where a task kind that lists named maps (structures, relations) keeps its parts in the schema.
struct NamedTaskKind {
    const char* listKey;          // a list of maps, each from task name to a map of fields
    const char* ordersKey;        // a map from task name to its field order
    const char* descriptionsKey;  // a map from task name to field descriptions; nullptr: none
    std::string_view marker;
    const char* taskType;
};

constexpr NamedTaskKind kStructures{"json_structures", "_field_orders", "json_descriptions",
                                    SpecialTokens::cToken, "json_structures"};
constexpr NamedTaskKind kRelations{"relations", "_relation_orders", nullptr, SpecialTokens::rToken,
                                   "relations"};

// One prompt per (name, fields) entry of every map in the kind's list; an entry without fields
// gives none.
void addNamedTaskPrompts(const SchemaMap& schema, const NamedTaskKind& kind,
                         std::vector<SchemaPrompt>& prompts) {
    const SchemaMap* tasks = arrayMember(schema, kind.listKey);
    if (tasks == nullptr) {
        return;
    }
    const SchemaMap* orders = objectMember(schema, kind.ordersKey);
    const SchemaMap* allDescriptions =
        kind.descriptionsKey == nullptr ? nullptr : objectMember(schema, kind.descriptionsKey);
    for (const SchemaMap& taskMap : *tasks) {
        if (!taskMap.is_object()) {
            continue;
        }
        for (const auto& [name, fields] : taskMap.items()) {
            const std::vector<std::string> fieldNames = fieldList(orders, name, fields);
            if (fieldNames.empty()) {
                continue;
            }
            const SchemaMap* descriptions =
                allDescriptions == nullptr ? nullptr : objectMember(*allDescriptions, name);
            prompts.push_back({promptElements(name, fieldNames, kind.marker,
                                              descriptions == nullptr ? kNoDescriptions : *descriptions),
                               kind.taskType, taskLabelValue()});
        }
    }
}

void addEntityPrompt(const SchemaMap& schema, std::vector<SchemaPrompt>& prompts) {
    const SchemaMap* entities = objectMember(schema, "entities");
    if (entities == nullptr) {
        return;
    }
    std::optional<std::vector<std::string>> types = textListMember(schema, "_entity_order");
    if (!types || types->empty()) {
        types = sortedKeys(*entities);
    }
    if (types->empty()) {
        return;
    }
    const SchemaMap* descriptions = objectMember(schema, "entity_descriptions");
    prompts.push_back({promptElements("entities", *types, SpecialTokens::eToken,
                                      descriptions == nullptr ? kNoDescriptions : *descriptions),
                       "entities", taskLabelValue()});
}

void addClassificationPrompts(const SchemaMap& schema, std::vector<SchemaPrompt>& prompts) {
    const SchemaMap* classifications = arrayMember(schema, "classifications");
    if (classifications == nullptr) {
        return;
    }
    for (const SchemaMap& classification : *classifications) {
        const std::string* task = textMember(classification, "task");
        const std::optional<std::vector<std::string>> labels = textListMember(classification, "labels");
        if (task == nullptr || !labels) {
            continue;
        }
        const std::vector<std::string> trueLabels =
            textListMember(classification, "true_label").value_or(std::vector<std::string>{});
        SchemaMap labelValue = SchemaMap::array();
        for (const std::string& label : *labels) {
            const bool isTrue = std::find(trueLabels.begin(), trueLabels.end(), label) != trueLabels.end();
            labelValue.push_back(isTrue ? 1 : 0);
        }
        prompts.push_back({promptElements(*task, *labels, SpecialTokens::lToken, kNoDescriptions),
                           "classifications", std::move(labelValue)});
    }
}

// A structure field {"value": …, "choices": […]}: its choices when they are all texts.
std::optional<std::vector<std::string>> choicesOf(const SchemaMap& field) {
    if (!field.is_object() || !field.contains("value")) {
        return std::nullopt;
    }
    return textListMember(field, "choices");
}

}  // namespace

std::vector<SchemaPrompt> buildSchemaOutputs(const SchemaMap& schema) {
    std::vector<SchemaPrompt> prompts;
    addNamedTaskPrompts(schema, kStructures, prompts);
    addEntityPrompt(schema, prompts);
    addNamedTaskPrompts(schema, kRelations, prompts);
    addClassificationPrompts(schema, prompts);
    return prompts;
}

std::vector<std::string> buildClassificationPrefix(const SchemaMap& schema) {
    std::vector<std::string> prefix;
    forEachStructure(schema, [&](const std::string& name, const SchemaMap& fields) {
        std::vector<std::string> scratch;
        for (const auto& [fieldName, field] : fields.items()) {
            const std::optional<std::vector<std::string>> choices = choicesOf(field);
            if (!choices) {
                continue;
            }
            scratch.push_back(fieldName);
            scratch.emplace_back("(");
            for (std::size_t i = 0; i < choices->size(); ++i) {
                if (i > 0) {
                    scratch.emplace_back("|");
                }
                scratch.push_back((*choices)[i]);
            }
            scratch.emplace_back(")");
            scratch.emplace_back(",");
        }
        if (scratch.empty()) {
            return;
        }
        scratch.pop_back();  // the last ","
        prefix.emplace_back("(");
        prefix.push_back(name + ":");
        prefix.insert(prefix.end(), scratch.begin(), scratch.end());
        prefix.emplace_back(")");
    });
    return prefix;
}

}  // namespace gliner2
