// SchemaPrompts.h: the prompts of a schema map, one per task, and the classification prefix that
// goes in front of the text's words. Each prompt reads "(", "[P]", header, "(", then a marker and a
// name per field, ")", ")"; the header is the task's name, followed for every field with a
// description d by " [DESCRIPTION] " + field + ": " + d. Prompts come in the order structures
// ("[C]"), entities ("[E]", one prompt for all types), relations ("[R]"), classifications ("[L]").
// A field list taken from a map's keys is sorted by code point; an explicit order list is kept.
// Parts of the map that are absent or of another type give no prompt (SchemaMap.h).
#pragma once

#include <Processor/SchemaMap.h>

#include <string>
#include <vector>

namespace gliner2 {

struct SchemaPrompt {
    std::vector<std::string> elements;
    // "json_structures", "entities", "relations" or "classifications".
    std::string taskType;
    // [1, []] for every task but a classification, whose value has one 0 or 1 per label: 1 when the
    // label is among the task's "true_label" texts.
    SchemaMap labelValue;
};

std::vector<SchemaPrompt> buildSchemaOutputs(const SchemaMap& schema);

// For every structure with choice fields (a field {"value": …, "choices": [texts]}): "(",
// "<structure>:", then per choice field its name, "(", the choices with "|" between, ")" and
// commas between the fields, then ")". Example: "(", "product:", "color", "(", "red", "|", "blue",
// ")", ")".
std::vector<std::string> buildClassificationPrefix(const SchemaMap& schema);

}  // namespace gliner2
