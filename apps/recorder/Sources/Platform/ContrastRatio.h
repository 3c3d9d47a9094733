// ContrastRatio.h: how well one colour reads on another, as the Web Content Accessibility
// Guidelines measure it: (L1 + 0.05) / (L2 + 0.05) of the two relative luminances, lighter first,
// from 1 (the same) to 21 (black on white). Text a person must read needs 4.5 (large text 3). The
// Trust Console's palette is held to it, and the tray menu picks its quiet rows' shade by it.
// Colours are taken as opaque sRGB; blend a translucent one over its background first. Any thread.
#pragma once

#include <QColor>

namespace orvalen::platform {

inline constexpr double kReadableContrast = 4.5;

double contrastRatio(const QColor& a, const QColor& b);

// The colour between `text` and `background` closest to `background` that still reads at
// `minimum` on it: a quiet shade of the text colour. `text` itself when even it does not reach
// `minimum`.
QColor quietestReadableShade(const QColor& text, const QColor& background,
                             double minimum = kReadableContrast);

}  // namespace orvalen::platform
