// EntityFilterTests.cpp: what the entity filter lets through to the store: the confidence floor,
// the per-kind stop words with full lower-casing, and everything else left exactly as it came.
#include <Entities/EntityFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace orvalen::entities {
namespace {

struct FilterCase {
    const char* name;
    ExtractedEntity entity;
    bool kept;
};

TEST(EntityFilter, KeepsConfidentEntitiesThatAreNotStopWordsOfTheirKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FilterCase cases[] = {
        {"confidence at the floor passes", {"software_tool", "Xcode", 0.5}, true},
        {"confidence just below the floor is dropped", {"software_tool", "Xcode", 0.4999}, false},
        {"a NaN confidence is dropped", {"software_tool", "Xcode", nan}, false},
        {"a person 'User' is dropped", {"person", "User", 0.9}, false},
        {"a person 'USER' is dropped", {"person", "USER", 0.9}, false},
        {"a leading blank is not trimmed", {"person", " user", 0.9}, true},
        {"an app 'App' is dropped", {"app", "App", 0.9}, false},
        {"the lists are per kind: a software_tool 'app' passes", {"software_tool", "app", 0.9}, true},
        {"a person 'Two Men' is dropped", {"person", "Two Men", 0.9}, false},
        {"two blanks between the words pass", {"person", "Two  Men", 0.9}, true},
        {"location has no list", {"location", "meeting", 0.9}, true},
        {"an event 'Meeting' is dropped", {"event", "Meeting", 0.9}, false},
        {"a programming_language 'LLM' is dropped", {"programming_language", "LLM", 0.9}, false},
        {"a real language passes", {"programming_language", "Rust", 0.9}, true},
        {"the kind is matched exactly", {"Person", "user", 0.9}, true},
        {"mixed case multi-word stop word", {"person", "Staff Engineer", 0.9}, false},
        {"wide letters are other letters", {"person", "ＵＳＥＲ", 0.9}, true},
        {"invalid UTF-8 is kept, not crashed on",
         {"person",
          "us\xff"
          "er",
          0.9},
         true},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = EntityFilter::apply({c.entity}, 0.5);
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(kept[0].kind, c.entity.kind);
            EXPECT_EQ(kept[0].value, c.entity.value);
            EXPECT_EQ(kept[0].confidence, c.entity.confidence);
        }
    }
}

TEST(EntityFilter, KeepsInputOrderAndDuplicates) {
    const std::vector<ExtractedEntity> input{
        {"framework", "Qt", 0.8},       {"person", "viewer", 0.99}, {"company", "Acme", 0.2},
        {"website", "github.com", 0.7}, {"framework", "Qt", 0.8},
    };
    const auto kept = EntityFilter::apply(input, 0.5);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].value, "Qt");
    EXPECT_EQ(kept[1].value, "github.com");
    EXPECT_EQ(kept[2].value, "Qt");
    EXPECT_TRUE(EntityFilter::apply({}, 0.5).empty());
}

TEST(EntityFilter, HasExactlyTheFourListedKinds) {
    const auto& words = EntityFilter::stopwords();
    EXPECT_EQ(words.size(), 4u);
    EXPECT_EQ(words.at("person").size(), 8u);
    EXPECT_EQ(words.at("programming_language").size(), 6u);
    EXPECT_EQ(words.at("app").size(), 4u);
    EXPECT_EQ(words.at("event").size(), 6u);
    EXPECT_TRUE(words.at("person").contains("job applicants"));
    EXPECT_TRUE(words.at("person").contains("staff engineer"));
    EXPECT_EQ(&words, &EntityFilter::stopwords());  // built once and shared
}

}  // namespace
}  // namespace orvalen::entities
