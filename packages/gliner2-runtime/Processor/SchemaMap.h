// SchemaMap.h: an extraction schema as the model's input processor and decoders read it: a JSON-like
// map from text keys to values of mixed types ("entities", "relations", "classifications",
// "json_structures" and their order and description companions; see Schema.h). Insertion-ordered,
// so that walking a map "in its own order" gives the order in which the schema was built.
//
// Every reader treats a member that is absent or of another type as empty: a malformed schema
// yields fewer prompts, never an error.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gliner2 {

using SchemaMap = nlohmann::ordered_json;

// The member `key` of `map` when `map` is an object and the member has the asked-for type; else
// nullptr.
const SchemaMap* objectMember(const SchemaMap& map, const std::string& key);
const SchemaMap* arrayMember(const SchemaMap& map, const std::string& key);
const std::string* textMember(const SchemaMap& map, const std::string& key);

// The texts of `value` when it is a list of texts only; nullopt for anything else.
std::optional<std::vector<std::string>> textList(const SchemaMap& value);
std::optional<std::vector<std::string>> textListMember(const SchemaMap& map, const std::string& key);

// Calls `visit` with the name and the field mapping of every structure of "json_structures", in
// order: each entry of the list that is a mapping, each of its members whose value is a mapping.
void forEachStructure(const SchemaMap& schema,
                      const std::function<void(const std::string& name, const SchemaMap& fields)>& visit);

}  // namespace gliner2
