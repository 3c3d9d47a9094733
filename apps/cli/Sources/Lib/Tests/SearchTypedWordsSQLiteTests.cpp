// SearchTypedWordsSQLiteTests.cpp: what people and agents type into search (file names, languages,
// URLs, issue numbers, hyphenated and apostrophe words, punctuation alone) against a database made
// with the real migrations, beside near misses that the index alone cannot tell apart: each
// keyword finds exactly the rows that show it, ranked by relevance and then newest first, and an
// FTS5 query that FTS5 refuses says how to write one.
#include <Lib/ObservationSearch.sqlite.adapter.h>
#include <OrvalenSQLiteSupport/DatabaseError.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvalen::query {
namespace {

using orvalen::testing::RecorderDatabase;
using orvalen::testing::TemporaryHome;
using sqlitesupport::DatabaseError;
using sqlitesupport::SQLiteReadConnection;
using Ids = std::vector<std::string>;

constexpr double kNine = 1775034000;  // 2026-04-01T09:00:00Z

Ids inOrder(const std::vector<ObservationSearchResult>& results) {
    Ids ids;
    for (const auto& result : results) {
        ids.push_back(result.observationId);
    }
    return ids;
}

class SearchTypedWords : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            const char* id;
            const char* description;
        } rows[] = {
            {"file", "Editing invoice_report.py in VS Code"},
            {"file-words", "Reading the invoice report, py notes"},
            {"file-compiled", "Deleting invoice_report.pyc from the build"},
            {"cpp", "Reading about C++ templates"},
            {"c", "Writing C code for the driver"},
            {"csharp", "A C# project in Rider"},
            {"issue", "GitHub issue #123 open: crash on start"},
            {"number", "123 unread messages"},
            {"node", "import { readFile } from node:fs in server.js"},
            {"node-words", "node fs docs"},
            {"url", "Browsing http://example.com/a?b=c in Firefox"},
            {"url-shorter", "Browsing http://example.com/a in Firefox"},
            {"apostrophe", "I don't know why it fails"},
            {"apostrophe-words", "Don t-shirt shop"},
            {"hyphen", "foo-bar branch merged"},
            {"hyphen-words", "foo bar baz"},
            {"star", "SELECT * FROM users"},
            {"cafe", "Menu of the Caf\xC3\xA9-Bar"},
            {"operators", "Do not merge AND do not rebase"},
        };
        double at = kNine;
        for (const auto& row : rows) {
            database_.insertObservation(row.id, std::nullopt, at, row.description);
            at += 60;
        }
        connection_.emplace(path_);
    }

    std::vector<ObservationSearchResult> search(const std::string& keyword, int limit = 200,
                                                bool latestOnly = false) {
        return SQLiteObservationSearch(*connection_)
            .search(ObservationSearchParams(keyword, std::nullopt, std::nullopt, std::nullopt, latestOnly,
                                            limit, false));
    }
    Ids found(const std::string& keyword) {
        Ids ids = inOrder(search(keyword));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    TemporaryHome home_;
    std::filesystem::path path_ = home_.orvalenFolder() / "orvalen.db";
    RecorderDatabase database_{path_};
    std::optional<SQLiteReadConnection> connection_;
};

TEST_F(SearchTypedWords, EachKeywordFindsExactlyTheRowsThatShowIt) {
    const struct {
        const char* keyword;
        Ids ids;
    } cases[] = {
        {"invoice_report.py", {"file"}},
        {"INVOICE_REPORT.PY", {"file"}},
        {"C++", {"cpp"}},
        {"#123", {"issue"}},
        {"node:fs", {"node"}},
        {"http://example.com/a?b=c", {"url"}},
        {"don't", {"apostrophe"}},
        {"foo-bar", {"hyphen"}},
        {"*", {"star"}},
        {"cafe-bar", {"cafe"}},
        {"Caf\xC3\xA9-Bar", {"cafe"}},
        {"invoice_report", {"file", "file-compiled"}},
        {"invoice_report.py*", {"file", "file-compiled"}},
        {"node:f*", {"node"}},
        {"server.js", {"node"}},
        // A stray quote, as agents type them, finds what the word alone finds.
        {"\"C++", {"cpp"}},
        {"invoice\"", {"file", "file-compiled", "file-words"}},
        {"\"node:fs foo-bar", {"hyphen", "node"}},
        // Several words find any of them, each as typed.
        {"C++ node:fs", {"cpp", "node"}},
        {"C++ driver", {"c", "cpp"}},
        {"* #123", {"issue", "star"}},
        {"* #", {"csharp", "issue", "star"}},
        {"-> ?!", {}},
        // What the index matches by itself stays as it was.
        {"invoice", {"file", "file-compiled", "file-words"}},
        {"\"foo bar\"", {"hyphen", "hyphen-words"}},
        {"123", {"issue", "number"}},
        {"fo*", {"c", "hyphen", "hyphen-words"}},
        {"zebra", {}},
        // An operator word alone is a word.
        {"AND", {"operators"}},
        {"NOT", {"operators"}},
        // Nothing to search for.
        {"", {}},
        {" \t", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(found(c.keyword), c.ids);
    }
}

TEST_F(SearchTypedWords, RanksByRelevanceThenNewestFirstAndCutsAfterChecking) {
    database_.insertObservation("cpp-dense", std::nullopt, kNine - 3600, "C++ C++ C++");
    database_.insertObservation("cpp-old", std::nullopt, kNine - 7200, "Reading about C++ templates");
    // The index ranks these first for C++ and has the newest of its matches here; none shows C++.
    database_.insertObservation("c-dense", std::nullopt, kNine + 100000, "C C C");
    database_.insertObservation("star-old", std::nullopt, kNine - 100, "a * b");

    EXPECT_EQ(inOrder(search("C++")), (Ids{"cpp-dense", "cpp", "cpp-old"}));
    EXPECT_EQ(inOrder(search("C++", 2)), (Ids{"cpp-dense", "cpp"}));
    EXPECT_EQ(inOrder(search("C++", 1, true)), Ids{"cpp"});
    EXPECT_EQ(inOrder(search("*")), (Ids{"star", "star-old"}));
    EXPECT_EQ(inOrder(search("* C++")), (Ids{"cpp-dense", "cpp", "cpp-old", "star", "star-old"}))
        << "what only reading finds comes after every match of the index";
    EXPECT_EQ(inOrder(search("* C++", 4)), (Ids{"cpp-dense", "cpp", "cpp-old", "star"}));
    EXPECT_EQ(inOrder(search("* C++", 1, true)), Ids{"star"});
}

TEST_F(SearchTypedWords, AnFts5QueryThatFts5RefusesSaysHowToWriteOne) {
    const struct {
        const char* keyword;
        const char* complaint;
    } cases[] = {
        {"build AND", "fts5: syntax error near \"\""},
        {"a NEAR/3 b", "fts5: syntax error near \"/\""},
        {"(C++ OR java) AND x", "fts5: syntax error near \"+\""},
        {"AND OR", "fts5: syntax error near \"AND\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        try {
            search(c.keyword);
            ADD_FAILURE() << "searched";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::queryFailed);
            EXPECT_EQ(error.what(), std::string(SQLiteObservationSearch::kSyntaxErrorStart) + c.complaint +
                                        "). " + SQLiteObservationSearch::kSyntaxHelp);
        }
    }
}

}  // namespace
}  // namespace orvalen::query
