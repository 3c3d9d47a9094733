// SearchTermsFuzzer.cpp: the words given to `orvalen-query search`, as any bytes, run as a real
// full-text search over a small migrated database. FTS5 may refuse what the user typed (that is
// DatabaseError), but the search never fails otherwise and never returns more than it asked for.
#include "FuzzScratch.h"

#include <Lib/ObservationSearch.sqlite.adapter.h>
#include <OrvalenSQLiteSupport/DatabaseError.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <OrvalenTestSupport/RecorderDatabase.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::unique_ptr<orvalen::sqlitesupport::SQLiteReadConnection> searchConnection;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto path = orvalen::fuzz::scratchFolder() / "orvalen.db";
    {
        orvalen::testing::RecorderDatabase database(path, ORVALEN_MIGRATIONS_FOLDER);
        database.insertFrame("frame-1", 1'767'000'000);
        database.insertObservation("obs-1", "frame-1", 1'767'000'000,
                                   "Editing main.cpp in VS Code, a NEAR miss", R"(["VS Code"])",
                                   "/frames/1.jpg");
        database.insertEntity("obs-1", "app", "VS Code");
        database.insertObservation("obs-2", std::nullopt, 1'767'000'060,
                                   "Reading \"quoted\" AND docs: ü ß 日本", R"(["Firefox","Terminal"])");
        database.insertObservation("obs-3", std::nullopt, 1'767'000'120, std::nullopt, std::nullopt);
    }
    searchConnection = std::make_unique<orvalen::sqlitesupport::SQLiteReadConnection>(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string keyword(reinterpret_cast<const char*>(data), size);
    (void)orvalen::query::SQLiteObservationSearch::transformFTS5Keyword(keyword);
    orvalen::query::SQLiteObservationSearch search(*searchConnection);
    for (const bool latestOnly : {false, true}) {
        const orvalen::query::ObservationSearchParams params(keyword, std::nullopt, std::nullopt,
                                                             std::nullopt, latestOnly, 2, false);
        try {
            if (static_cast<int>(search.search(params).size()) > params.limit) {
                std::abort();
            }
        } catch (const orvalen::sqlitesupport::DatabaseError&) {
        }
    }
    return 0;
}
