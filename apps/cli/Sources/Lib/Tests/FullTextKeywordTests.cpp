// FullTextKeywordTests.cpp: what search makes of a typed keyword before it reaches the database:
// the FTS5 query, whether it is an FTS5 query of the user's own, and its words.
#include <Lib/FullTextKeyword.h>
#include <Lib/ObservationSearch.sqlite.adapter.h>

#include <gtest/gtest.h>

namespace orvalen::query {
namespace {

TEST(FullTextKeyword, TheQueryFts5Gets) {
    const struct {
        const char* keyword;
        const char* match;
        bool operatorQuery;
    } cases[] = {
        // Plain words: one as typed, several joined with OR.
        {"build", "build", false},
        {"  build ", "  build ", false},
        {"build failed", "build OR failed", false},
        {"build\tfailed  twice", "build OR failed OR twice", false},
        {"android notes", "android OR notes", false},
        {"invoice_report", "invoice_report", false},
        {"caf\xC3\xA9", "caf\xC3\xA9", false},
        // Quoted phrases and prefixes keep their meaning.
        {"\"build failed\"", "\"build failed\"", false},
        {"\"build failed\" linker", "\"build failed\" OR linker", false},
        {"\"build fail\"*", "\"build fail\"*", false},
        {"\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\"", false},
        {"bui*", "bui*", false},
        {"node:f*", "\"node:f\"*", false},
        // Every other word is a phrase of its own: what people type.
        {"invoice_report.py", "\"invoice_report.py\"", false},
        {"node.js", "\"node.js\"", false},
        {"C++", "\"C++\"", false},
        {"#123", "\"#123\"", false},
        {"node:fs", "\"node:fs\"", false},
        {"http://example.com/a?b=c", "\"http://example.com/a?b=c\"", false},
        {"don't", "\"don't\"", false},
        {"foo-bar", "\"foo-bar\"", false},
        {"*", "\"*\"", false},
        {"**", "\"*\"*", false},
        {"C++ node:fs", "\"C++\" OR \"node:fs\"", false},
        {"x\"build failed\"y z", "\"x\"\"build failed\"\"\" OR y OR z", false},
        // A quote that nothing closes is a stray one: dropped at a word's start or end, a character
        // inside a word. Before, '"build' became a phrase of its own quote and found nothing.
        {"\"build", "build", false},
        {"build\"", "build", false},
        {"\"unbalanced word", "unbalanced OR word", false},
        {"\"build failed\" \"linker", "\"build failed\" OR linker", false},
        {"say\"hi", "\"say\"\"hi\"", false},
        {"\"", "", false},
        {"\vbuild", "\"\vbuild\"", false},  // not white space to FTS5
        // An operator word alone is a word.
        {"AND", "\"AND\"", false},
        {"NEAR", "\"NEAR\"", false},
        {"and", "and", false},
        // FTS5 queries: passed as typed, but for words with punctuation that is no FTS5 syntax.
        {"build and failed", "build and failed", true},
        {"build OR failed", "build OR failed", true},
        {"not this", "not this", true},
        {"Near that", "Near that", true},
        {"a NEAR/3 b", "a NEAR/3 b", true},
        {"NEAR(build linker, 2) failed", "NEAR(build linker, 2) failed", true},
        {"(C++ OR java) AND x", "(C++ OR java) AND x", true},
        {"a + b AND c", "a + b AND c", true},
        {"C++ AND templates", "\"C++\" AND templates", true},
        {"invoice_report.py* OR node:fs", "\"invoice_report.py\"* OR \"node:fs\"", true},
        {"linker AND \"unbalanced", "linker AND unbalanced", true},
        // Nothing to search for.
        {"   ", "", false},
        {"", "", false},
    };
    EXPECT_EQ(readFullTextKeyword(std::string("C++\0 AND", 8)).match, "\"C++\"")
        << "read up to a NUL, as FTS5 reads";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        const FullTextKeyword read = readFullTextKeyword(c.keyword);
        EXPECT_EQ(read.match, c.match);
        EXPECT_EQ(read.operatorQuery, c.operatorQuery);
        EXPECT_EQ(SQLiteObservationSearch::transformFTS5Keyword(c.keyword), c.match);
    }
}

TEST(FullTextKeyword, WordsSayWhatWasTyped) {
    EXPECT_EQ(readFullTextKeyword("C++ bui* \"a b\" node:f* \"c\"*").words,
              (std::vector<KeywordWord>{{"\"C++\"", "C++", false, false},
                                        {"bui*", "bui", false, true},
                                        {"\"a b\"", "", true, false},
                                        {"\"node:f\"*", "node:f", false, true},
                                        {"\"c\"*", "", true, true}}));
    EXPECT_TRUE(readFullTextKeyword("C++ AND x").words.empty()) << "an FTS5 query has no typed words";
    EXPECT_TRUE(readFullTextKeyword(" \t").words.empty());
}

TEST(FullTextKeyword, BlankIsAnyWhiteSpaceOnly) {
    for (const char* blank : {"", " ", "\t\n\r", "\v\f", "\xC2\xA0", "\xE3\x80\x80 "}) {
        EXPECT_TRUE(isBlankKeyword(blank)) << blank;
    }
    for (const char* word : {"x", " x ", "\"\"", "*", "\xFF"}) {
        EXPECT_FALSE(isBlankKeyword(word)) << word;
    }
}

}  // namespace
}  // namespace orvalen::query
