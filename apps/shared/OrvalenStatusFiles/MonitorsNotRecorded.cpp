// MonitorsNotRecorded.cpp: the names joined as a sentence joins them, or the count.
#include "MonitorsNotRecorded.h"

#include <algorithm>
#include <cstddef>

namespace orvalen::statusfiles {

std::optional<std::string> monitorsNotRecordedNames(const std::vector<std::string>& monitors) {
    if (monitors.empty() ||
        std::any_of(monitors.begin(), monitors.end(), [](const std::string& name) { return name.empty(); })) {
        return std::nullopt;
    }
    std::string text = monitors.front();
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        text += (i + 1 == monitors.size() ? " and " : ", ") + monitors[i];
    }
    return text;
}

std::optional<std::string> monitorsNotRecordedText(const std::vector<std::string>& monitors) {
    const std::size_t count = monitors.size();
    if (count == 0) {
        return std::nullopt;
    }
    if (const std::optional<std::string> names = monitorsNotRecordedNames(monitors)) {
        return *names + (count == 1 ? " is not recorded" : " are not recorded");
    }
    return count == 1 ? std::string("1 monitor is not recorded")
                      : std::to_string(count) + " monitors are not recorded";
}

}  // namespace orvalen::statusfiles
