// AcknowledgementsPresenter.h: what the acknowledgements page derives, without widgets: the colour
// of a licence badge and which one catalogue entry is open. Lives as long as the page (a sheet);
// main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalen::consolepages {

// A badge's colour, named by the theme token it uses.
enum class LicenseBadgeColour {
    olive,          // MIT
    gold,           // Apache-2.0
    terracotta,     // BSD-2-Clause, BSD-3-Clause
    inkHalf,        // ISC: ink at 0.5 opacity
    standardGreen,  // Public Domain: the platform's green at 0.7 opacity
    inkFaint,       // everything else: ink at 0.3 opacity
};

// Compares the licence text exactly, letter case included.
LicenseBadgeColour licenseBadgeColour(std::string_view license);

class AcknowledgementsPresenter {
public:
    // Opens the entry, closing any other; closes it when it is the open one.
    void toggle(const std::string& dependencyId);
    bool isExpanded(const std::string& dependencyId) const { return expandedDependency_ == dependencyId; }
    const std::optional<std::string>& expandedDependency() const { return expandedDependency_; }

private:
    std::optional<std::string> expandedDependency_;
};

}  // namespace orvalen::consolepages
