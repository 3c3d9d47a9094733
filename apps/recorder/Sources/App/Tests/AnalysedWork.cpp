// AnalysedWork.cpp: see AnalysedWork.h.
#include "AnalysedWork.h"

#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>

#include <gtest/gtest.h>

#include <vector>

namespace orvalen::app::testing {

namespace fs = std::filesystem;
using ::orvalen::testing::ChildProcess;

namespace {

constexpr std::chrono::seconds kQueryTimeout{30};

std::vector<std::string> columnsOf(const std::string& row) {
    std::vector<std::string> columns;
    for (std::size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
        bar = row.find('|', start);
        columns.push_back(row.substr(start, bar == std::string::npos ? bar : bar - start));
    }
    return columns;
}

}  // namespace

std::optional<AnalysedObservation> waitForAnalysedObservation(ChildProcess& recorder,
                                                              const fs::path& database,
                                                              std::chrono::seconds timeout) {
    const std::string analysed =
        "SELECT o.id, o.vlm_description, o.apps, f.image_path, f.width, f.height "
        "FROM observations o JOIN frames f ON f.id = o.frame_id AND f.analyzed = 1 "
        "JOIN observation_entity_attempts a ON a.observation_id = o.id AND a.status = 'completed' "
        "ORDER BY f.timestamp";
    std::vector<std::string> rows;
    ::orvalen::testing::eventually(
        [&] {
            recorder.standardOutputSoFar();
            try {
                rows = ::orvalen::testing::queryRows(database, analysed);
            } catch (const std::exception&) {
                rows.clear();  // no database, or not migrated yet
            }
            return !rows.empty();
        },
        timeout);
    if (rows.empty()) {
        return std::nullopt;
    }
    const std::vector<std::string> columns = columnsOf(rows.front());
    if (columns.size() != 6) {
        ADD_FAILURE() << "an observation row of " << columns.size() << " columns: " << rows.front();
        return std::nullopt;
    }
    return AnalysedObservation{columns[0], columns[1], columns[2], columns[3], columns[4], columns[5]};
}

nlohmann::json searchWithInstalledQueryTool(const ::orvalen::testing::TemporaryHome& home,
                                            const std::string& word) {
    ChildProcess tool({(home.orvalenFolder() / "bin" / "orvalen-query").string(), "--json", "search", word},
                      {{"HOME", home.path().string()}, {"TZ", "UTC"}});
    const auto exit = tool.waitFor(kQueryTimeout);
    if (!exit) {
        ADD_FAILURE() << "the query tool did not answer within " << kQueryTimeout.count() << " s";
        return nullptr;
    }
    EXPECT_TRUE(exit->exited && exit->code == 0) << exit->standardOutput << exit->standardError;
    return nlohmann::json::parse(exit->standardOutput, nullptr, false);
}

}  // namespace orvalen::app::testing
