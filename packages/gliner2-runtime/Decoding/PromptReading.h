// PromptReading.h: what the extraction reads back from a record's prompts and schema map to decode
// the model's answer. A prompt is "(", "[P]", name, "(", then a marker and a field per field, ")",
// ")"; the name may carry descriptions after " [DESCRIPTION] ".
//
// Pure functions; any thread.
#pragma once

#include <Processor/SchemaMap.h>

#include <map>
#include <string>
#include <vector>

namespace gliner2 {

// The key a prompt's result is stored under: its third token up to the first " [DESCRIPTION] ", or
// the whole token. Empty for a prompt of fewer than three tokens.
std::string promptName(const std::vector<std::string>& promptTokens);

// Every token that directly follows "[E]", "[C]" or "[R]", in prompt order: entity labels, structure
// fields, relation roles. Classification labels (after "[L]") are not field names.
std::vector<std::string> promptFieldNames(const std::vector<std::string>& promptTokens);

// The choice lists of structure fields, keyed by structure name + "." + field name: for every entry
// of "json_structures", every structure in it whose value is a mapping of fields, and every field
// whose value is a mapping holding "choices" as a list of texts. Anything of another shape is passed
// over.
using ChoiceFields = std::map<std::string, std::vector<std::string>>;
ChoiceFields choiceFields(const SchemaMap& schema);

}  // namespace gliner2
