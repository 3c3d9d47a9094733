// OrvalenTheme.cpp: see OrvalenTheme.h. The sans-serif faces are the desktop's own general font;
// the serif faces are fontconfig's "serif"; the monospaced face is the desktop's fixed font, then
// the common monospaced families.
#include "OrvalenTheme.h"

#include <QFontDatabase>
#include <QStringList>

namespace orvalen::console {

namespace {

QColor srgb(double red, double green, double blue, double opacity = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

QFont sansSerif(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

QColor withOpacity(const QColor& color, double opacity) {
    QColor result = color;
    result.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return result;
}

const QColor& OrvalenTheme::ink() {
    static const QColor color = srgb(0.102, 0.086, 0.071);
    return color;
}
const QColor& OrvalenTheme::inkSoft() {
    static const QColor color = srgb(0.239, 0.208, 0.188);
    return color;
}
// inkMuted and inkFaint keep the warm grey of the first palette (0.478, 0.431, 0.4, and that at 0.55
// opacity), deepened until they read on parchment: 5.6:1 and 4.9:1 (they had 4.4 and 2.1).
const QColor& OrvalenTheme::inkMuted() {
    static const QColor color = srgb(0.408, 0.365, 0.341);
    return color;
}
const QColor& OrvalenTheme::inkFaint() {
    static const QColor color = srgb(0.447, 0.4, 0.369);
    return color;
}
const QColor& OrvalenTheme::parchment() {
    static const QColor color = srgb(0.961, 0.941, 0.91);
    return color;
}
// A shade deeper than the first terracotta (0.722, 0.361, 0.22): 5.0:1 on parchment and 4.5:1 on
// its own pill, where it had 4.0 and 3.6; white on it reads at 5.7.
const QColor& OrvalenTheme::terracotta() {
    static const QColor color = srgb(0.627, 0.314, 0.184);
    return color;
}
// A touch deeper than the first olive (0.361, 0.42, 0.227), which read at 4.5 only on cream: 5.5:1
// on parchment, 4.8 on its own bordered button's tint.
const QColor& OrvalenTheme::olive() {
    static const QColor color = srgb(0.343, 0.399, 0.216);
    return color;
}
const QColor& OrvalenTheme::gold() {
    static const QColor color = srgb(0.769, 0.588, 0.227);
    return color;
}
// Gold's hue, darker and fuller: 5.2:1 on parchment and 4.7:1 on a warning pill (gold as text had
// 2.4 and 2.2).
const QColor& OrvalenTheme::amber() {
    static const QColor color = srgb(0.518, 0.365, 0.078);
    return color;
}
const QColor& OrvalenTheme::cream() {
    static const QColor color = srgb(0.98, 0.969, 0.949);
    return color;
}
const QColor& OrvalenTheme::divider() {
    static const QColor color = withOpacity(ink(), 0.08);
    return color;
}
const QColor& OrvalenTheme::cardBorder() {
    static const QColor color = withOpacity(ink(), 0.08);
    return color;
}
const QColor& OrvalenTheme::surfaceHighlight() {
    static const QColor color = withOpacity(ink(), 0.04);
    return color;
}
const QColor& OrvalenTheme::cardShadow() {
    static const QColor color = srgb(0, 0, 0, 0.04);
    return color;
}

QFont OrvalenTheme::serifFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

const QFont& OrvalenTheme::displayFont() {
    static const QFont font = serifFont(26, QFont::Light);
    return font;
}
const QFont& OrvalenTheme::titleFont() {
    static const QFont font = serifFont(17, QFont::DemiBold);
    return font;
}
const QFont& OrvalenTheme::bodyFont() {
    static const QFont font = serifFont(13, QFont::Normal);
    return font;
}
const QFont& OrvalenTheme::numeralFont() {
    static const QFont font = serifFont(15, QFont::Normal);
    return font;
}
const QFont& OrvalenTheme::captionFont() {
    static const QFont font = sansSerif(12, QFont::Normal);
    return font;
}
const QFont& OrvalenTheme::microFont() {
    static const QFont font = sansSerif(10, QFont::Medium);
    return font;
}
const QFont& OrvalenTheme::eyebrowFont() {
    static const QFont font = sansSerif(10, QFont::Medium);
    return font;
}

QFont OrvalenTheme::monospaceFont(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The desktop's fixed font first. Should its family be missing, fontconfig's "monospace" and
    // then the faces common desktops ship: each has one advance for every glyph. (fontconfig does
    // not mark all of them fixed-pitch: "Noto Sans Mono" has a few double-width glyphs.)
    QStringList families = font.families();
    for (const char* fallback : {"monospace", "Noto Sans Mono", "DejaVu Sans Mono", "Liberation Mono"}) {
        if (!families.contains(QLatin1String(fallback), Qt::CaseInsensitive)) {
            families.append(QLatin1String(fallback));
        }
    }
    font.setFamilies(families);
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    return font;
}

QString OrvalenTheme::css(const QColor& color) {
    const QColor rgb = color.toRgb();
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(rgb.red())
        .arg(rgb.green())
        .arg(rgb.blue())
        .arg(QString::number(rgb.alphaF(), 'f', 3));
}

QColor foreground(StatusTone tone) {
    switch (tone) {
        case StatusTone::good:
            return OrvalenTheme::olive();
        case StatusTone::warning:
            return OrvalenTheme::amber();
        case StatusTone::critical:
            return OrvalenTheme::terracotta();
        case StatusTone::neutral:
            return OrvalenTheme::ink();
    }
    return OrvalenTheme::ink();
}

QColor dot(StatusTone tone) {
    switch (tone) {
        case StatusTone::warning:
            return OrvalenTheme::gold();  // a shape, not text: the theme's gold stays
        case StatusTone::neutral:
            return OrvalenTheme::inkMuted();
        case StatusTone::good:
        case StatusTone::critical:
            break;
    }
    return foreground(tone);
}

QColor border(StatusTone tone) {
    switch (tone) {
        case StatusTone::good:
            return withOpacity(OrvalenTheme::olive(), 0.18);
        case StatusTone::warning:
            return withOpacity(OrvalenTheme::gold(), 0.22);
        case StatusTone::critical:
            return withOpacity(OrvalenTheme::terracotta(), 0.18);
        case StatusTone::neutral:
            return OrvalenTheme::cardBorder();
    }
    return OrvalenTheme::cardBorder();
}

}  // namespace orvalen::console
