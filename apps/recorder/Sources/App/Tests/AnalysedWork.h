// AnalysedWork.h: what a test of the real recorder looks for once it analyses: the first observation
// it analysed all the way (its frame marked analysed, its entities looked for), and the query tool
// the recorder installed, asked as an agent asks it.
#pragma once

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::app::testing {

struct AnalysedObservation {
    std::string observationId;
    std::string description;
    std::string apps;  // the JSON text stored
    std::filesystem::path imagePath;
    std::string widthPx;
    std::string heightPx;
};

// Waits until the database holds an observation of a frame marked analysed whose entity attempt is
// completed (the frame is marked last, so an observation alone could be seen too early), reading
// the recorder's output meanwhile so that its pipe never fills. The oldest such observation, or
// nullopt at the deadline.
std::optional<AnalysedObservation> waitForAnalysedObservation(::orvalen::testing::ChildProcess& recorder,
                                                              const std::filesystem::path& database,
                                                              std::chrono::seconds timeout);

// Runs `orvalen-query --json search <word>` with the copy the recorder installed in the home and
// returns its reply; null (with a test failure) when it does not answer in time or exits non-zero.
nlohmann::json searchWithInstalledQueryTool(const ::orvalen::testing::TemporaryHome& home,
                                            const std::string& word);

}  // namespace orvalen::app::testing
