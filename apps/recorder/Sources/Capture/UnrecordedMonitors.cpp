// UnrecordedMonitors.cpp: names first, then places, then what is left.
#include <Capture/UnrecordedMonitors.h>

#include <algorithm>
#include <cstddef>

namespace orvalen::capture {

namespace {

bool samePlace(const DisplayInfo& a, const DisplayInfo& b) {
    return a.xPx == b.xPx && a.yPx == b.yPx && a.widthPx == b.widthPx && a.heightPx == b.heightPx;
}

}  // namespace

std::vector<std::string> unrecordedMonitors(const std::vector<DisplayInfo>& desktop,
                                            const std::vector<DisplayInfo>& recorded) {
    if (desktop.size() <= recorded.size()) {
        return {};
    }
    const std::size_t leftOut = desktop.size() - recorded.size();
    std::vector<bool> monitorMatched(desktop.size(), false);
    std::vector<bool> displayMatched(recorded.size(), false);
    const auto match = [&](auto&& same) {
        for (std::size_t d = 0; d < recorded.size(); ++d) {
            for (std::size_t m = 0; m < desktop.size() && !displayMatched[d]; ++m) {
                if (!monitorMatched[m] && same(desktop[m], recorded[d])) {
                    monitorMatched[m] = displayMatched[d] = true;
                }
            }
        }
    };
    match([](const DisplayInfo& monitor, const DisplayInfo& display) {
        return !monitor.name.empty() && monitor.name == display.name;
    });
    match(samePlace);
    std::vector<std::string> names;
    for (std::size_t m = 0; m < desktop.size(); ++m) {
        if (!monitorMatched[m]) {
            names.push_back(desktop[m].name);
        }
    }
    // A recorded display that matches no monitor (a portal that reports neither name nor place):
    // which ones are left out cannot be told, only how many.
    if (names.size() != leftOut ||
        std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.empty(); })) {
        return std::vector<std::string>(leftOut);
    }
    return names;
}

}  // namespace orvalen::capture
