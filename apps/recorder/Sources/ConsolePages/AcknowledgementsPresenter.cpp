#include "AcknowledgementsPresenter.h"

namespace orvalen::consolepages {

LicenseBadgeColour licenseBadgeColour(std::string_view license) {
    if (license == "MIT") {
        return LicenseBadgeColour::olive;
    }
    if (license == "Apache-2.0") {
        return LicenseBadgeColour::gold;
    }
    if (license == "BSD-2-Clause" || license == "BSD-3-Clause") {
        return LicenseBadgeColour::terracotta;
    }
    if (license == "ISC") {
        return LicenseBadgeColour::inkHalf;
    }
    if (license == "Public Domain") {
        return LicenseBadgeColour::standardGreen;
    }
    return LicenseBadgeColour::inkFaint;  // "APSL", "Proprietary" and any licence not named above
}

void AcknowledgementsPresenter::toggle(const std::string& dependencyId) {
    if (expandedDependency_ == dependencyId) {
        expandedDependency_.reset();
    } else {
        expandedDependency_ = dependencyId;
    }
}

}  // namespace orvalen::consolepages
