// DownloadProgress.cpp: see DownloadProgress.h.
#include "DownloadProgress.h"

#include <OrvalenFoundation/ByteSizeText.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace orvalen::setup {
namespace {

using Seconds = std::chrono::duration<double>;

std::string timeLeftText(std::chrono::seconds left) {
    const auto seconds = left.count();
    if (seconds < 60) {
        return "about " + std::to_string(seconds) + " s left";
    }
    const auto minutes = (seconds + 59) / 60;
    if (minutes < 60) {
        return "about " + std::to_string(minutes) + " min left";
    }
    return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

}  // namespace

DownloadMeter::DownloadMeter(std::string assetID, const Clock& clock, DownloadProgressObserver observer)
    : assetID_(std::move(assetID)), clock_(clock), observer_(std::move(observer)) {}

void DownloadMeter::update(std::int64_t receivedBytes, std::int64_t totalBytes) {
    if (!observer_) {
        return;
    }
    const bool atEnd = totalBytes > 0 && receivedBytes >= totalBytes;
    if (atEnd && reportedEnd_) {
        return;  // libcurl keeps calling with the final counts
    }
    const Clock::TimePoint now = clock_.now();
    if (receivedBytes > 0 && !firstByteAt_) {
        firstByteAt_ = now;
    }
    samples_.push_back({now, receivedBytes});
    // Keep the newest sample at or before the window's start as the baseline of the rate.
    while (samples_.size() > 1 && samples_[1].at <= now - kRateWindow) {
        samples_.pop_front();
    }
    const bool due = !lastReportAt_ || now - *lastReportAt_ >= kReportInterval || atEnd;
    if (!due) {
        return;
    }
    lastReportAt_ = now;
    reportedEnd_ = atEnd;
    observer_(measure(now, receivedBytes, totalBytes));
}

DownloadProgress DownloadMeter::measure(Clock::TimePoint now, std::int64_t receivedBytes,
                                        std::int64_t totalBytes) {
    DownloadProgress progress;
    progress.assetID = assetID_;
    progress.receivedBytes = receivedBytes;
    if (totalBytes > 0) {
        progress.totalBytes = totalBytes;
    }
    const Sample& baseline = samples_.front();
    const double span = Seconds(now - baseline.at).count();
    if (firstByteAt_ && now - *firstByteAt_ >= std::chrono::seconds(1) && span > 0) {
        progress.bytesPerSecond = static_cast<double>(receivedBytes - baseline.bytes) / span;
    }
    if (progress.totalBytes && progress.bytesPerSecond && *progress.bytesPerSecond > 0) {
        const double left =
            static_cast<double>(std::max<std::int64_t>(*progress.totalBytes - receivedBytes, 0));
        progress.timeLeft =
            std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left / *progress.bytesPerSecond)));
    }
    return progress;
}

std::string downloadProgressText(const DownloadProgress& progress) {
    std::string text = byteSizeText(static_cast<double>(progress.receivedBytes));
    if (progress.totalBytes) {
        const auto percent = progress.receivedBytes * 100 / std::max<std::int64_t>(*progress.totalBytes, 1);
        text += " of " + byteSizeText(static_cast<double>(*progress.totalBytes)) + " (" +
                std::to_string(percent) + "%)";
    }
    if (progress.bytesPerSecond) {
        text += " \u00B7 " + byteSizeText(*progress.bytesPerSecond) + "/s";
    }
    if (progress.timeLeft && progress.timeLeft->count() > 0) {
        text += " \u00B7 " + timeLeftText(*progress.timeLeft);
    }
    return text;
}

}  // namespace orvalen::setup
