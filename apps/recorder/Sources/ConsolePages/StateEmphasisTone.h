// StateEmphasisTone.h: how the recorder's state texts stand out (status::TextEmphasis), in the
// console's tones. Pure.
#pragma once

#include <ConsolePages/StatusTone.h>
#include <Status/RecorderStateTexts.h>

namespace orvalen::console {

inline StatusTone toneOf(status::TextEmphasis emphasis) {
    switch (emphasis) {
        case status::TextEmphasis::good:
            return StatusTone::good;
        case status::TextEmphasis::warning:
            return StatusTone::warning;
        case status::TextEmphasis::critical:
            return StatusTone::critical;
        case status::TextEmphasis::neutral:
            break;
    }
    return StatusTone::neutral;
}

}  // namespace orvalen::console
