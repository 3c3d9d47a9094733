// SchemaMetadata.h: per-field and per-entity settings that travel with a schema but stay out of the
// model's prompts. The task decoders read a field's dtype and threshold and an entity's threshold;
// the rest is kept for whoever builds the schema.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gliner2 {

// dtype "list" asks for every non-overlapping span of a field; any other dtype for one span.
struct FieldMetadata {
    std::string dtype = "list";
    std::optional<float> threshold;  // nullopt: the extraction call's threshold
    std::optional<std::vector<std::string>> choices;
};

struct EntityMetadata {
    std::string dtype = "list";
    std::optional<float> threshold;
};

struct RelationMetadata {
    std::optional<float> threshold;
};

struct SchemaMetadata {
    std::map<std::string, FieldMetadata> fieldMetadata;    // key: structure name + "." + field name
    std::map<std::string, EntityMetadata> entityMetadata;  // by label; no builder writes it
    std::map<std::string, RelationMetadata> relationMetadata;
    std::map<std::string, std::vector<std::string>> fieldOrders;
    std::vector<std::string> entityOrder;
    std::vector<std::string> relationOrder;
};

}  // namespace gliner2
