#include "Schema.h"

#include <algorithm>

namespace gliner2 {

namespace {

// The part `key` of the schema map, ready to be updated and written back: its value when it has
// the part's shape, else the part's empty value.
SchemaMap partForUpdate(const SchemaMap& map, const std::string& key, SchemaMap::value_t shape) {
    if (map.is_object()) {
        const auto found = map.find(key);
        if (found != map.end() && found->type() == shape) {
            return *found;
        }
    }
    return shape == SchemaMap::value_t::array ? SchemaMap::array() : SchemaMap::object();
}

// A schema map replaced by something that is not a map holds no schema: start again from empty.
SchemaMap& mapForUpdate(SchemaMap& map) {
    if (!map.is_object()) {
        map = SchemaMap::object();
    }
    return map;
}

}  // namespace

Schema::Schema()
    : internalSchemaDict_{
          {"json_structures", SchemaMap::array()},    {"classifications", SchemaMap::array()},
          {"entities", SchemaMap::object()},          {"relations", SchemaMap::array()},
          {"json_descriptions", SchemaMap::object()}, {"entity_descriptions", SchemaMap::object()},
      } {}

Schema& Schema::entities(const std::vector<std::string>& labels) {
    SchemaMap& map = mapForUpdate(internalSchemaDict_);
    SchemaMap entities = partForUpdate(map, "entities", SchemaMap::value_t::object);
    for (const std::string& label : labels) {
        entities[label] = "";
    }
    map["entities"] = std::move(entities);
    map["_entity_order"] = labels;
    return *this;
}

Schema& Schema::entities(const std::map<std::string, std::string>& labelDescriptions) {
    SchemaMap& map = mapForUpdate(internalSchemaDict_);
    SchemaMap entities = partForUpdate(map, "entities", SchemaMap::value_t::object);
    SchemaMap descriptions = SchemaMap::object();
    std::vector<std::string> order;
    for (const auto& [label, description] : labelDescriptions) {  // std::map: ascending order
        entities[label] = "";
        descriptions[label] = description;
        order.push_back(label);
    }
    map["entities"] = std::move(entities);
    map["entity_descriptions"] = std::move(descriptions);
    map["_entity_order"] = std::move(order);
    return *this;
}

Schema& Schema::classification(const std::string& task, const std::vector<std::string>& labels,
                               bool multiLabel, float threshold) {
    SchemaMap& map = mapForUpdate(internalSchemaDict_);
    SchemaMap classifications = partForUpdate(map, "classifications", SchemaMap::value_t::array);
    SchemaMap entry = SchemaMap::object();
    entry["task"] = task;
    entry["labels"] = labels;
    entry["multi_label"] = multiLabel;
    entry["cls_threshold"] = threshold;
    entry["true_label"] = SchemaMap::array({"N/A"});
    classifications.push_back(std::move(entry));
    map["classifications"] = std::move(classifications);
    return *this;
}

Schema& Schema::relations(const std::vector<std::string>& names) {
    SchemaMap& map = mapForUpdate(internalSchemaDict_);
    SchemaMap relations = partForUpdate(map, "relations", SchemaMap::value_t::array);
    for (const std::string& name : names) {
        SchemaMap relation = SchemaMap::object();
        relation[name] = SchemaMap{{"head", ""}, {"tail", ""}};
        relations.push_back(std::move(relation));
    }
    map["relations"] = std::move(relations);
    return *this;
}

StructureBuilder Schema::structure(const std::string& name) {
    return StructureBuilder(*this, name);
}

SchemaMap Schema::build() const {
    return internalSchemaDict_;
}

StructureBuilder::StructureBuilder(Schema& schema, std::string name)
    : schema_(&schema), name_(std::move(name)) {}

StructureBuilder& StructureBuilder::field(const std::string& fieldName, const std::string& dtype,
                                          const std::optional<std::vector<std::string>>& choices,
                                          const std::optional<std::string>& description,
                                          std::optional<float> threshold) {
    if (choices) {
        fields_[fieldName] = SchemaMap{{"value", ""}, {"choices", *choices}};
    } else {
        fields_[fieldName] = "";
    }
    if (std::find(fieldOrder_.begin(), fieldOrder_.end(), fieldName) == fieldOrder_.end()) {
        fieldOrder_.push_back(fieldName);
    }
    if (description) {
        descriptions_[fieldName] = *description;
    }
    schema_->metadata().fieldMetadata[name_ + "." + fieldName] = FieldMetadata{dtype, threshold, choices};
    return *this;
}

Schema& StructureBuilder::done() {
    SchemaMap& map = mapForUpdate(schema_->internalSchemaDict());
    SchemaMap structures = partForUpdate(map, "json_structures", SchemaMap::value_t::array);
    SchemaMap structure = SchemaMap::object();
    structure[name_] = fields_;
    structures.push_back(std::move(structure));
    map["json_structures"] = std::move(structures);

    SchemaMap fieldOrders = partForUpdate(map, "_field_orders", SchemaMap::value_t::object);
    fieldOrders[name_] = fieldOrder_;
    map["_field_orders"] = std::move(fieldOrders);

    if (!descriptions_.empty()) {
        SchemaMap descriptions = partForUpdate(map, "json_descriptions", SchemaMap::value_t::object);
        descriptions[name_] = descriptions_;
        map["json_descriptions"] = std::move(descriptions);
    }
    return *schema_;
}

Schema& StructureBuilder::entities(const std::vector<std::string>& labels) {
    return done().entities(labels);
}

Schema& StructureBuilder::classification(const std::string& task, const std::vector<std::string>& labels,
                                         bool multiLabel) {
    return done().classification(task, labels, multiLabel, 0.5f);
}

}  // namespace gliner2
