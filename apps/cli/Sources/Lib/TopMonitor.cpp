#include "TopMonitor.h"

#include <Lib/TopScreen.h>

#include <cstdio>
#include <thread>

namespace orvalen::query {

TopMonitor::TopMonitor(std::filesystem::path statusPath, Output output, Sleep sleep, const Clock& clock)
    : statusPath_(std::move(statusPath)),
      output_(std::move(output)),
      sleep_(std::move(sleep)),
      clock_(clock) {}

bool TopMonitor::showFirstScreen() {
    const auto snapshot = statusfiles::PipelineSnapshot::read(statusPath_);
    if (!snapshot) {
        output_("No pipeline status found. Is the recorder running?\nExpected: " + statusPath_.string() +
                "\n");
        return false;
    }
    draw(*snapshot);
    return true;
}

void TopMonitor::refresh() {
    sleep_(kRefreshPeriod);
    if (const auto snapshot = statusfiles::PipelineSnapshot::read(statusPath_)) {
        draw(*snapshot);
    }
}

void TopMonitor::draw(const statusfiles::PipelineSnapshot& snapshot) {
    const auto now = clock_.now();
    output_(renderTopScreen(snapshot, kRefreshPeriod, now, localTime_.format(now)));
}

void runTopCommand(std::FILE* out) {
    // The screen goes out whole and at once: an interrupt ends the process without flushing stdio.
    const auto writeToStandardOutput = [out](const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fflush(out);
    };
    const auto sleep = [](std::chrono::seconds period) { std::this_thread::sleep_for(period); };
    TopMonitor monitor(statusfiles::PipelineSnapshot::statusPath(), writeToStandardOutput, sleep);
    if (!monitor.showFirstScreen()) {
        return;
    }
    for (;;) {
        monitor.refresh();
    }
}

}  // namespace orvalen::query
