// ContrastRatio.cpp: see ContrastRatio.h. The luminance is WCAG 2's: sRGB channels made linear
// (below 0.03928 divided by 12.92, else ((c + 0.055) / 1.055)^2.4), weighted 0.2126, 0.7152, 0.0722.
#include <Platform/ContrastRatio.h>

#include <algorithm>
#include <cmath>

namespace orvalen::platform {

namespace {

double relativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor mixed(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto channel = [share](double x, double y) { return static_cast<float>(x + (y - x) * share); };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                            channel(a.blueF(), b.blueF()));
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor quietestReadableShade(const QColor& text, const QColor& background, double minimum) {
    if (contrastRatio(text, background) < minimum) {
        return text.toRgb();
    }
    // The ratio falls steadily as the text moves toward the background: halve the interval.
    double readable = 0;  // share of the way toward the background
    double unreadable = 1;
    for (int step = 0; step < 20; ++step) {
        const double middle = (readable + unreadable) / 2;
        if (contrastRatio(mixed(text, background, middle), background) >= minimum) {
            readable = middle;
        } else {
            unreadable = middle;
        }
    }
    return mixed(text, background, readable);
}

}  // namespace orvalen::platform
