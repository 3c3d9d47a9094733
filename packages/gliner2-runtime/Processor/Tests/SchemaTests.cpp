// SchemaTests.cpp: the schema builders write exactly the schema map the input processor and the
// decoders read, and keep going when a user replaced parts of it with something else.
#include <Processor/Schema.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using gliner2::Schema;
using gliner2::SchemaMap;
using Labels = std::vector<std::string>;

TEST(Schema, StartsWithTheSixEmptyParts) {
    const SchemaMap expected =
        SchemaMap::parse(R"({"json_structures": [], "classifications": [], "entities": {},
        "relations": [], "json_descriptions": {}, "entity_descriptions": {}})");
    EXPECT_EQ(Schema().build(), expected);
}

TEST(Schema, ListFormEntitiesKeepTheCallersOrder) {
    const SchemaMap built = Schema().entities(Labels{"person", "company"}).build();
    EXPECT_EQ(built["entities"], SchemaMap::parse(R"({"person": "", "company": ""})"));
    EXPECT_EQ(built["_entity_order"], SchemaMap::parse(R"(["person", "company"])"));
    EXPECT_EQ(built.size(), 7u);  // the six initial parts and the order

    const SchemaMap twice = Schema().entities(Labels{"a"}).entities(Labels{"b"}).build();
    EXPECT_EQ(twice["entities"], SchemaMap::parse(R"({"a": "", "b": ""})"));
    EXPECT_EQ(twice["_entity_order"], SchemaMap::parse(R"(["b"])"));

    const SchemaMap repeated = Schema().entities(Labels{"a", "a"}).build();
    EXPECT_EQ(repeated["entities"], SchemaMap::parse(R"({"a": ""})"));
    EXPECT_EQ(repeated["_entity_order"], SchemaMap::parse(R"(["a", "a"])"));
}

TEST(Schema, MappingFormEntitiesSortTheLabelsAndKeepTheDescriptions) {
    const std::map<std::string, std::string> descriptions{{"zeta", "last letter"}, {"alpha", "first letter"}};
    const SchemaMap built = Schema().entities(descriptions).build();
    EXPECT_EQ(built["_entity_order"], SchemaMap::parse(R"(["alpha", "zeta"])"));
    EXPECT_EQ(built["entity_descriptions"],
              SchemaMap::parse(R"({"alpha": "first letter", "zeta": "last letter"})"));
    EXPECT_EQ(built["entities"], SchemaMap::parse(R"({"alpha": "", "zeta": ""})"));
}

TEST(Schema, ClassificationAndRelationsAppendTheirEntries) {
    const SchemaMap built = Schema()
                                .classification("sentiment", Labels{"positive", "negative"}, true, 0.25f)
                                .relations(Labels{"works_for"})
                                .build();
    EXPECT_EQ(built["classifications"],
              SchemaMap::parse(R"([{"task": "sentiment", "labels": ["positive", "negative"],
        "multi_label": true, "cls_threshold": 0.25, "true_label": ["N/A"]}])"));
    EXPECT_EQ(built["relations"], SchemaMap::parse(R"([{"works_for": {"head": "", "tail": ""}}])"));
    // The threshold is a 32-bit float and reads back as one.
    EXPECT_EQ(Schema()
                  .classification("t", Labels{}, false, 0.7f)
                  .build()["classifications"][0]["cls_threshold"]
                  .get<float>(),
              0.7f);
}

TEST(Schema, StructureFieldsReachTheSchemaAtDone) {
    Schema schema;
    gliner2::StructureBuilder product = schema.structure("product");
    product.field("price", "str", std::nullopt, "cost in USD", 0.7f)
        .field("currency", "str", Labels{"USD", "EUR"})
        .field("price");  // again: new value, same position
    EXPECT_EQ(schema.build()["json_structures"], SchemaMap::array()) << "nothing before done()";

    product.done();
    const SchemaMap built = schema.build();
    EXPECT_EQ(built["json_structures"],
              SchemaMap::parse(
                  R"([{"product": {"price": "", "currency": {"value": "", "choices": ["USD", "EUR"]}}}])"));
    EXPECT_EQ(built["_field_orders"], SchemaMap::parse(R"({"product": ["price", "currency"]})"));
    EXPECT_EQ(built["json_descriptions"], SchemaMap::parse(R"({"product": {"price": "cost in USD"}})"));

    // The second "price" replaced the first's metadata; "currency" keeps its own.
    const gliner2::FieldMetadata& price = schema.metadata().fieldMetadata.at("product.price");
    EXPECT_EQ(price.dtype, "list");
    EXPECT_EQ(price.threshold, std::nullopt);
    const gliner2::FieldMetadata& currency = schema.metadata().fieldMetadata.at("product.currency");
    EXPECT_EQ(currency.dtype, "str");
    EXPECT_EQ(currency.choices, (Labels{"USD", "EUR"}));
}

TEST(Schema, FieldThresholdsTravelInTheMetadata) {
    Schema schema;
    schema.structure("offer")
        .field("amount", "list", std::nullopt, std::nullopt, 0.7f)
        .field("seller")
        .done();
    EXPECT_EQ(schema.metadata().fieldMetadata.at("offer.amount").threshold, 0.7f);
    EXPECT_EQ(schema.metadata().fieldMetadata.at("offer.seller").threshold, std::nullopt);
}

TEST(Schema, BuilderShortcutsFinishTheStructure) {
    Schema schema;
    schema.structure("a").field("x").entities(Labels{"person"});
    schema.structure("b").field("y").classification("kind", Labels{"k1"});
    const SchemaMap built = schema.build();
    EXPECT_EQ(built["json_structures"].size(), 2u);
    EXPECT_EQ(built["_entity_order"], SchemaMap::parse(R"(["person"])"));
    EXPECT_EQ(built["classifications"][0]["cls_threshold"], 0.5);
    EXPECT_EQ(built["classifications"][0]["multi_label"], false);
    EXPECT_TRUE(built["json_descriptions"].empty()) << "no description given";
}

TEST(Schema, DoneTwiceAddsTheStructureTwice) {
    Schema schema;
    gliner2::StructureBuilder builder = schema.structure("s");
    builder.field("f");
    builder.done();
    builder.done();
    EXPECT_EQ(schema.build()["json_structures"].size(), 2u);
}

TEST(Schema, PartsOfAnotherShapeAreReplacedByTheUpdate) {
    Schema schema;
    schema.internalSchemaDict()["entities"] = SchemaMap::array({"stale"});
    schema.internalSchemaDict()["classifications"] = "not a list";
    schema.internalSchemaDict()["_field_orders"] = 3;
    schema.entities(Labels{"person"}).classification("t", Labels{"a"});
    schema.structure("s").field("f").done();
    const SchemaMap built = schema.build();
    EXPECT_EQ(built["entities"], SchemaMap::parse(R"({"person": ""})"));
    EXPECT_EQ(built["classifications"].size(), 1u);
    EXPECT_EQ(built["_field_orders"], SchemaMap::parse(R"({"s": ["f"]})"));

    Schema replaced;
    replaced.internalSchemaDict() = SchemaMap::array();  // no map at all
    EXPECT_EQ(replaced.relations(Labels{"r"}).build(),
              SchemaMap::parse(R"({"relations": [{"r": {"head": "", "tail": ""}}]})"));
}

}  // namespace
