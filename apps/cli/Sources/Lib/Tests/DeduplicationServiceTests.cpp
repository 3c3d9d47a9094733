// DeduplicationServiceTests.cpp: the application lists and folded results the replies show.
#include <Lib/DeduplicationService.h>

#include <gtest/gtest.h>

namespace orvalen::query {
namespace {

using Names = std::vector<std::string>;

TEST(DeduplicationService, DeduplicatesApplicationsCaseInsensitively) {
    const struct {
        Names input;
        Names expected;
        bool truncated;
    } cases[] = {
        {{}, {}, false},
        {{"Safari", "SAFARI", "Xcode"}, {"Safari", "Xcode"}, false},
        {{" Safari", "Safari"}, {" Safari", "Safari"}, false},
        {{"\xC3\x89"
          "diteur",
          "\xC3\xA9"
          "diteur",
          "e\xCC\x81"
          "diteur"},
         {"\xC3\x89"
          "diteur"},
         false},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         false},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         true},
        {{"a", "A", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         false},
    };
    for (const auto& c : cases) {
        const DeduplicatedList list = DeduplicationService::deduplicateApps(c.input);
        EXPECT_EQ(list.items, c.expected);
        EXPECT_EQ(list.truncated, c.truncated);
    }
}

TEST(DeduplicationService, CollapsesRepeatedDescriptionsKeepingTheFirst) {
    const auto result = [](const char* id, const char* description) {
        ObservationSearchResult r;
        r.observationId = id;
        r.vlmDescription = description;
        r.frameTimestamp = 1;
        r.apps = {id};
        return r;
    };
    const std::vector<ObservationSearchResult> input = {
        result("1", "Editing the README"),  result("2", "  editing the readme\n"),
        result("3", "Editing  the README"), result("4", "EDITING THE README"),
        result("5", "Reading mail"),
    };
    const auto kept = DeduplicationService::collapseObservations(input);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], input[0]);
    EXPECT_EQ(kept[1], input[2]);  // an inner space makes another description
    EXPECT_EQ(kept[2], input[4]);
    EXPECT_TRUE(DeduplicationService::collapseObservations({}).empty());
}

}  // namespace
}  // namespace orvalen::query
