#include "PromptReading.h"

#include <Processor/SpecialTokens.h>

#include <string_view>

namespace gliner2 {

namespace {

constexpr std::string_view kDescriptionSeparator = " [DESCRIPTION] ";

bool precedesField(std::string_view token) {
    return token == SpecialTokens::eToken || token == SpecialTokens::cToken || token == SpecialTokens::rToken;
}

}  // namespace

std::string promptName(const std::vector<std::string>& promptTokens) {
    if (promptTokens.size() < 3) {
        return {};
    }
    const std::string& header = promptTokens[2];
    return header.substr(0, header.find(kDescriptionSeparator));
}

std::vector<std::string> promptFieldNames(const std::vector<std::string>& promptTokens) {
    std::vector<std::string> names;
    for (std::size_t index = 1; index < promptTokens.size(); ++index) {
        if (precedesField(promptTokens[index - 1])) {
            names.push_back(promptTokens[index]);
        }
    }
    return names;
}

ChoiceFields choiceFields(const SchemaMap& schema) {
    ChoiceFields fields;
    forEachStructure(schema, [&](const std::string& structureName, const SchemaMap& structureFields) {
        for (const auto& [fieldName, field] : structureFields.items()) {
            if (std::optional<std::vector<std::string>> choices = textListMember(field, "choices")) {
                fields[structureName + "." + fieldName] = std::move(*choices);
            }
        }
    });
    return fields;
}

}  // namespace gliner2
