// DownloadProgress.h: how far a runtime file's download has come, for the people waiting on it (the
// Health page, the first-run view): bytes so far, the size when the server announced it, the rate
// and the time left. DownloadMeter turns the transfer's raw byte counts into such reports, at most
// one a second and always one for the last byte, so that a fast download does not flood the main
// thread with redraws and a slow one still moves. downloadProgressText() says it in one line.
//
// The meter is called on the downloading thread and reports there; the report is a plain value.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace orvalen::setup {

struct DownloadProgress {
    std::string assetID;
    std::int64_t receivedBytes = 0;
    std::optional<std::int64_t> totalBytes;  // when the server announced the length
    // Over the last few seconds; none until a second has passed since the first byte.
    std::optional<double> bytesPerSecond;
    std::optional<std::chrono::seconds> timeLeft;  // with a total and a rate above zero

    bool operator==(const DownloadProgress&) const = default;
};

using DownloadProgressObserver = std::function<void(const DownloadProgress&)>;

class DownloadMeter {
public:
    static constexpr std::chrono::seconds kReportInterval{1};
    // The rate is measured over this much of the recent past, so it follows a connection that
    // speeds up or slows down without jumping at every packet.
    static constexpr std::chrono::seconds kRateWindow{5};

    // `clock` outlives the meter. An empty observer makes every update a no-op.
    DownloadMeter(std::string assetID, const Clock& clock, DownloadProgressObserver observer);

    // The transfer's counts so far; `totalBytes` below 1 means not announced. Reports when the
    // first count arrives, when kReportInterval has passed since the last report, and when the
    // last announced byte arrives.
    void update(std::int64_t receivedBytes, std::int64_t totalBytes);

private:
    struct Sample {
        Clock::TimePoint at;
        std::int64_t bytes;
    };
    DownloadProgress measure(Clock::TimePoint now, std::int64_t receivedBytes, std::int64_t totalBytes);

    std::string assetID_;
    const Clock& clock_;
    DownloadProgressObserver observer_;
    std::deque<Sample> samples_;  // oldest first, spanning at most kRateWindow
    std::optional<Clock::TimePoint> firstByteAt_;
    std::optional<Clock::TimePoint> lastReportAt_;
    bool reportedEnd_ = false;
};

// "312 MB of 1.7 GB (18%) · 8.2 MB/s · about 3 min left"; the parts not known yet are left out
// ("4.0 MB" at the very start of a download of unknown length). Sizes in decimal units.
std::string downloadProgressText(const DownloadProgress& progress);

}  // namespace orvalen::setup
