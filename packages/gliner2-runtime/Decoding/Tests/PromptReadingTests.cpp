// PromptReadingTests.cpp: what the decoders read back from a prompt and a schema map: the result key
// (the header up to its descriptions), the field names (after "[E]", "[C]" and "[R]", not "[L]"),
// and the choice lists of structure fields, passing over parts of other shapes.
#include <Decoding/PromptReading.h>

#include <Processor/Schema.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gliner2::SchemaMap;
using Tokens = std::vector<std::string>;

TEST(PromptReading, NamesThePromptByItsHeader) {
    struct NameCase {
        Tokens prompt;
        std::string expected;
    };
    const NameCase cases[] = {
        {{"(", "[P]", "entities", "(", "[E]", "person", ")", ")"}, "entities"},
        {{"(", "[P]", "entities [DESCRIPTION] person: a human [DESCRIPTION] app: a program", "(", ")", ")"},
         "entities"},
        {{"(", "[P]", "works_for"}, "works_for"},
        {{"(", "[P]"}, ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(gliner2::promptName(c.prompt), c.expected);
    }
}

TEST(PromptReading, ReadsTheFieldsAfterEntityStructureAndRelationMarkers) {
    EXPECT_EQ(gliner2::promptFieldNames(
                  {"(", "[P]", "entities", "(", "[E]", "software tool", "[E]", "app", ")", ")"}),
              (Tokens{"software tool", "app"}));
    EXPECT_EQ(gliner2::promptFieldNames({"(", "[P]", "trip", "(", "[C]", "who", "[C]", "where", ")", ")"}),
              (Tokens{"who", "where"}));
    EXPECT_EQ(
        gliner2::promptFieldNames({"(", "[P]", "works_for", "(", "[R]", "head", "[R]", "tail", ")", ")"}),
        (Tokens{"head", "tail"}));
    EXPECT_EQ(gliner2::promptFieldNames({"(", "[P]", "mood", "(", "[L]", "good", "[L]", "bad", ")", ")"}),
              Tokens{});
}

TEST(PromptReading, CollectsTheChoiceListsOfStructureFields) {
    gliner2::Schema schema;
    schema.structure("product").field("name").field("color", "str", Tokens{"red", "blue"}).done();
    schema.structure("order").field("size", "list", Tokens{"s", "m"}).done();
    EXPECT_EQ(gliner2::choiceFields(schema.build()),
              (gliner2::ChoiceFields{{"order.size", {"s", "m"}}, {"product.color", {"red", "blue"}}}));

    const SchemaMap malformed = {
        {"json_structures",
         {"not a mapping",
          {{"broken", "not a mapping of fields"}},
          {{"shop",
            {{"kinds", {{"choices", {1, 2}}}}, {"owner", "plain"}, {"tags", {{"choices", {"x"}}}}}}}}}};
    EXPECT_EQ(gliner2::choiceFields(malformed), (gliner2::ChoiceFields{{"shop.tags", {"x"}}}));
    EXPECT_EQ(gliner2::choiceFields(SchemaMap{{"json_structures", "no list"}}), gliner2::ChoiceFields{});
}

}  // namespace
