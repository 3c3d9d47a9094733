// Schema.h: an extraction schema, built step by step with chained calls: entity labels, relations,
// classification tasks and structures with fields. Its content is one SchemaMap (build()), which
// the SchemaTransformer turns into one prompt per task and the decoders read again for choices and
// classification settings; SchemaMetadata carries what stays out of the prompts.
//
// The schema map's keys, with their initial values: "json_structures" [], "classifications" [],
// "entities" {} (label → ""), "relations" [], "json_descriptions" {}, "entity_descriptions" {};
// "_entity_order" and "_field_orders" appear once set. No operation fails or checks its arguments:
// empty and repeated names are kept as given. A part of the map that a user replaced with a value
// of another shape counts as empty when an operation updates it, and the update replaces it.
//
// No locks: build a schema on one thread, then share it read-only.
#pragma once

#include <Processor/SchemaMap.h>
#include <Processor/SchemaMetadata.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gliner2 {

class StructureBuilder;

class Schema {
public:
    Schema();
    virtual ~Schema() = default;
    Schema(const Schema&) = default;
    Schema& operator=(const Schema&) = default;
    Schema(Schema&&) = default;
    Schema& operator=(Schema&&) = default;

    SchemaMap& internalSchemaDict() { return internalSchemaDict_; }
    const SchemaMap& internalSchemaDict() const { return internalSchemaDict_; }
    SchemaMetadata& metadata() { return metadata_; }
    const SchemaMetadata& metadata() const { return metadata_; }

    // Adds each label to "entities" and makes `labels` the prompt order, replacing an earlier order.
    virtual Schema& entities(const std::vector<std::string>& labels);
    // The same with descriptions: the labels in ascending text order; the mapping replaces
    // "entity_descriptions".
    virtual Schema& entities(const std::map<std::string, std::string>& labelDescriptions);
    virtual Schema& classification(const std::string& task, const std::vector<std::string>& labels,
                                   bool multiLabel = false, float threshold = 0.5f);
    // Each relation gets the fields "head" and "tail".
    virtual Schema& relations(const std::vector<std::string>& names);
    // Nothing reaches the schema until the builder's done().
    virtual StructureBuilder structure(const std::string& name);
    // A copy of the schema map.
    virtual SchemaMap build() const;

private:
    SchemaMap internalSchemaDict_;
    SchemaMetadata metadata_;
};

// The fields of one structure. Writes the schema's field metadata as fields are added, and the
// schema map only at done(); calling done() twice adds the structure twice. The schema must
// outlive its builders.
class StructureBuilder {
public:
    StructureBuilder(Schema& schema, std::string name);
    virtual ~StructureBuilder() = default;
    StructureBuilder(const StructureBuilder&) = default;
    StructureBuilder& operator=(const StructureBuilder&) = default;
    StructureBuilder(StructureBuilder&&) = default;
    StructureBuilder& operator=(StructureBuilder&&) = default;

    // A plain field, or one with choices. Adding a field again replaces its value and metadata but
    // keeps its position.
    virtual StructureBuilder& field(const std::string& fieldName, const std::string& dtype = "list",
                                    const std::optional<std::vector<std::string>>& choices = std::nullopt,
                                    const std::optional<std::string>& description = std::nullopt,
                                    std::optional<float> threshold = std::nullopt);
    virtual Schema& done();
    // done(), then continue on the schema.
    virtual Schema& entities(const std::vector<std::string>& labels);
    virtual Schema& classification(const std::string& task, const std::vector<std::string>& labels,
                                   bool multiLabel = false);

private:
    Schema* schema_;
    std::string name_;
    SchemaMap fields_ = SchemaMap::object();  // field name → "" or {"value": "", "choices": […]}
    std::vector<std::string> fieldOrder_;
    SchemaMap descriptions_ = SchemaMap::object();  // field name → description
};

}  // namespace gliner2
