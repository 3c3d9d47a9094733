// SearchTermsFuzzer.cpp: the words given to `orvalen-query search`, as any bytes, run as a real
// full-text search over a small migrated database. A keyword that is no FTS5 query (no AND, OR,
// NOT or NEAR among several words) never fails; one that is may fail only with the message that
// says how to write one. No search returns more than it asked for. And a single word of printable
// ASCII finds exactly the ASCII descriptions that show it as typed: somewhere in the description,
// in any letter case, and not glued to a letter or digit at an end that is a letter or digit
// (the index keeps words of letters and digits, and ASCII has no other letters to fold).
#include "FuzzScratch.h"

#include <Lib/FullTextKeyword.h>
#include <Lib/ObservationSearch.sqlite.adapter.h>
#include <OrvalenSQLiteSupport/DatabaseError.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <OrvalenTestSupport/RecorderDatabase.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::unique_ptr<orvalen::sqlitesupport::SQLiteReadConnection> searchConnection;

struct Row {
    const char* id;
    const char* description;
};

// The ASCII descriptions: file names, languages, URLs, issue numbers, punctuation, near misses.
const Row kAsciiRows[] = {
    {"obs-1", "Editing main.cpp in VS Code, a NEAR miss"},
    {"obs-4", "Editing invoice_report.py; invoice report py notes"},
    {"obs-5", "C++ and C# and C, then c++20"},
    {"obs-6", "issue #123: node:fs at http://example.com/a?b=c"},
    {"obs-7", "I don't know, foo-bar * 2 -> x (a) [b] {c} 'd' a+b=c"},
};

bool isAsciiAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool asciiShows(const std::string& description, const std::string& word) {
    const std::string text = lowerCased(description);
    const std::string typed = lowerCased(word);
    for (size_t at = text.find(typed); at != std::string::npos; at = text.find(typed, at + 1)) {
        const size_t end = at + typed.size();
        const bool startFree = !isAsciiAlnum(typed.front()) || at == 0 || !isAsciiAlnum(text[at - 1]);
        const bool endFree = !isAsciiAlnum(typed.back()) || end == text.size() || !isAsciiAlnum(text[end]);
        if (startFree && endFree) {
            return true;
        }
    }
    return false;
}

// One word the oracle can judge: printable ASCII, neither a prefix nor holding a quote.
bool isPlainAsciiWord(const std::string& keyword) {
    return !keyword.empty() && keyword.back() != '*' &&
           std::all_of(keyword.begin(), keyword.end(),
                       [](char c) { return c > ' ' && c < 0x7F && c != '"'; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto path = orvalen::fuzz::scratchFolder() / "orvalen.db";
    {
        orvalen::testing::RecorderDatabase database(path, ORVALEN_MIGRATIONS_FOLDER);
        database.insertFrame("frame-1", 1'767'000'000);
        database.insertObservation("obs-1", "frame-1", 1'767'000'000, kAsciiRows[0].description,
                                   R"(["VS Code"])", "/frames/1.jpg");
        database.insertEntity("obs-1", "app", "VS Code");
        database.insertObservation("obs-2", std::nullopt, 1'767'000'060,
                                   "Reading \"quoted\" AND docs: \xC3\xBC \xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC",
                                   R"(["Firefox","Terminal"])");
        database.insertObservation("obs-3", std::nullopt, 1'767'000'120, std::nullopt, std::nullopt);
        for (size_t i = 1; i < std::size(kAsciiRows); ++i) {
            database.insertObservation(kAsciiRows[i].id, std::nullopt,
                                       1'767'000'120 + 60.0 * static_cast<double>(i),
                                       kAsciiRows[i].description);
        }
    }
    searchConnection = std::make_unique<orvalen::sqlitesupport::SQLiteReadConnection>(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvalen::query::ObservationSearchParams;
    using orvalen::query::SQLiteObservationSearch;
    using orvalen::sqlitesupport::DatabaseError;

    const std::string keyword(reinterpret_cast<const char*>(data), size);
    const bool operatorQuery = orvalen::query::readFullTextKeyword(keyword).operatorQuery;
    (void)SQLiteObservationSearch::transformFTS5Keyword(keyword);
    SQLiteObservationSearch search(*searchConnection);
    for (const auto& [latestOnly, limit] : {std::pair{false, 2}, std::pair{true, 1}, std::pair{false, 200}}) {
        const ObservationSearchParams params(keyword, std::nullopt, std::nullopt, std::nullopt, latestOnly,
                                             limit, false);
        std::vector<orvalen::query::ObservationSearchResult> results;
        try {
            results = search.search(params);
        } catch (const DatabaseError& error) {
            const std::string message = error.what();
            if (!operatorQuery || error.kind() != DatabaseError::Kind::queryFailed ||
                !message.starts_with(SQLiteObservationSearch::kSyntaxErrorStart) ||
                !message.ends_with(SQLiteObservationSearch::kSyntaxHelp)) {
                std::abort();
            }
            return 0;
        }
        if (static_cast<int>(results.size()) > params.limit) {
            std::abort();
        }
        if (limit == 200 && isPlainAsciiWord(keyword)) {
            std::set<std::string> found;
            for (const auto& result : results) {
                found.insert(result.observationId);
            }
            for (const Row& row : kAsciiRows) {
                if (asciiShows(row.description, keyword) != (found.count(row.id) == 1)) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
