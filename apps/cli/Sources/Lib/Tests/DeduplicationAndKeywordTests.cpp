// DeduplicationAndKeywordTests.cpp: the application lists and folded results the replies show, and
// the keyword rewrite that turns several plain words into an FTS5 OR query.
#include <Lib/DeduplicationService.h>
#include <Lib/ObservationSearch.sqlite.adapter.h>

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

TEST(SearchKeyword, RewritesPlainWordsOnly) {
    const struct {
        const char* keyword;
        const char* expected;
    } cases[] = {
        {"build", "build"},
        {"  build ", "  build "},
        {"build failed", "build OR failed"},
        {"build\tfailed  twice", "build OR failed OR twice"},
        {"\"build failed\"", "\"build failed\""},
        {"\"build failed\" linker", "\"build failed\" OR linker"},
        {"x\"build failed\"y z", "x\"build failed\" OR y OR z"},
        {"build and failed", "build and failed"},
        {"build OR failed", "build OR failed"},
        {"not this", "not this"},
        {"Near that", "Near that"},
        {"a NEAR/3 b", "a NEAR/3 b"},
        {"android notes", "android OR notes"},
        {"   ", ""},
        {"", ""},
        {"\"unbalanced word", "\"unbalanced word"},
        {"node.js", "node.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(SQLiteObservationSearch::transformFTS5Keyword(c.keyword), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::query
