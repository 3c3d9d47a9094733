// RecorderProcess.h: the real recorder program as a child process of a test: where the build put it,
// an environment that keeps it inside the test's temporary home, its "[orvalen-recorder] ..." lines,
// and its orderly end on a signal.
#pragma once

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::app::testing {

inline constexpr std::chrono::seconds kStartUpTimeout{30};
// The shutdown's own bound is 2 s; the rest is the process ending and the test noticing.
inline constexpr std::chrono::seconds kQuitLimit{5};

// The recorder built beside the running test program.
std::string recorderPath();

// The home and its PATH folders (so the query tool is never linked elsewhere), `display` or none, the
// buses at `busAddress` or none, no screen capture refusal, no developer mode, and an asset host that
// refuses at once (nothing listens on port 1), so a fetch fails the same way on every machine.
::orvalen::testing::EnvironmentOverrides recorderEnvironment(
    const ::orvalen::testing::TemporaryHome& home, std::optional<std::string> display,
    std::optional<std::string> busAddress = std::nullopt);

// The "[orvalen-recorder] ..." part of each line of a recorder's output that has one, in order.
std::vector<std::string> recorderLines(const std::string& output);

// How often `part` occurs in `text` (a program's output), overlapping occurrences counted.
std::size_t occurrences(const std::string& text, const std::string& part);

// The query tool built beside the recorder.
std::string queryToolPath();
// `orvalen-query status --json` in `home`, decoded; a null value when it did not answer.
nlohmann::json queryStatus(const ::orvalen::testing::TemporaryHome& home);
// The first screen of `orvalen-query top` in `home` (it is ended then), or "" when none came.
std::string queryTopScreen(const ::orvalen::testing::TemporaryHome& home);

// Sends `signalNumber` and expects the orderly end: exit status 0 within kQuitLimit. The exit as it
// came, or an empty one when the recorder did not end in time.
::orvalen::testing::ChildProcess::Exit quit(::orvalen::testing::ChildProcess& recorder, int signalNumber);

}  // namespace orvalen::app::testing
