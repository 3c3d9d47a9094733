#include "SchemaMap.h"

namespace gliner2 {

namespace {

const SchemaMap* member(const SchemaMap& map, const std::string& key) {
    if (!map.is_object()) {
        return nullptr;
    }
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

}  // namespace

const SchemaMap* objectMember(const SchemaMap& map, const std::string& key) {
    const SchemaMap* value = member(map, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

const SchemaMap* arrayMember(const SchemaMap& map, const std::string& key) {
    const SchemaMap* value = member(map, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

const std::string* textMember(const SchemaMap& map, const std::string& key) {
    const SchemaMap* value = member(map, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::vector<std::string>> textList(const SchemaMap& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const SchemaMap& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::optional<std::vector<std::string>> textListMember(const SchemaMap& map, const std::string& key) {
    const SchemaMap* value = member(map, key);
    return value == nullptr ? std::nullopt : textList(*value);
}

void forEachStructure(const SchemaMap& schema,
                      const std::function<void(const std::string& name, const SchemaMap& fields)>& visit) {
    const SchemaMap* structures = arrayMember(schema, "json_structures");
    if (structures == nullptr) {
        return;
    }
    for (const SchemaMap& entry : *structures) {
        if (!entry.is_object()) {
            continue;
        }
        for (const auto& [name, fields] : entry.items()) {
            if (fields.is_object()) {
                visit(name, fields);
            }
        }
    }
}

}  // namespace gliner2
