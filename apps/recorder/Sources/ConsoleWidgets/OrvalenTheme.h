// OrvalenTheme.h: the one palette and type scale every Trust Console view draws with, and the
// colours of the four-level status tone (StatusTone.h). Colours are sRGB; a colour "at opacity a"
// has its alpha multiplied by a. Fonts are the system faces at fixed pixel sizes (the sizes of
// the standard text styles: large title 26, title 2 17, title 3 15, body 13, callout 12,
// caption 10, caption 2 10), serif where the design asks for it, so that text keeps its
// proportion to the layout, which is measured in pixels too.
//
// Each constant is made on first use and kept for the life of the process (function-local
// statics, safe on any thread); fonts need a running QGuiApplication.
#pragma once

#include <ConsolePages/StatusTone.h>

#include <QColor>
#include <QFont>
#include <QString>

namespace orvalen::console {

struct OrvalenTheme {
    OrvalenTheme() = delete;

    // Colours. Every colour text is drawn in reads at 4.5:1 or better on cream and parchment, and on
    // the pale tints of its own tone (a status pill's); the four inks step down from ink to inkFaint.
    static const QColor& ink();
    static const QColor& inkSoft();
    static const QColor& inkMuted();
    static const QColor& inkFaint();  // the quietest text: footers, hints, the version
    static const QColor& parchment();
    static const QColor& terracotta();
    static const QColor& olive();
    static const QColor& gold();   // the stripe's, the dots' and the borders' gold; never text
    static const QColor& amber();  // gold deepened for text: the warning tone's words
    static const QColor& cream();
    static const QColor& divider();           // ink at 0.08
    static const QColor& cardBorder();        // ink at 0.08
    static const QColor& surfaceHighlight();  // ink at 0.04
    static const QColor& cardShadow();        // black at 0.04

    // Fonts.
    static const QFont& displayFont();  // large title, serif, light
    static const QFont& titleFont();    // title 2, serif, semibold
    static const QFont& bodyFont();     // body, serif, regular
    static const QFont& numeralFont();  // title 3, serif, regular
    static const QFont& captionFont();  // callout, sans-serif
    static const QFont& microFont();    // caption 2, sans-serif, medium
    static const QFont& eyebrowFont();  // caption, sans-serif, medium
    static QFont monospaceFont(int pixelSize);

    // A serif semibold face at another size: the other heading levels of the markdown view.
    static QFont serifFont(int pixelSize, QFont::Weight weight);

    // The colour as Qt's style sheets and rich text read it: "rgba(r, g, b, alpha)", alpha 0…1.
    static QString css(const QColor& color);
};

// A colour at opacity `opacity`.
QColor withOpacity(const QColor& color, double opacity);

// The colours of each status tone. good: olive; warning: amber (dot and border gold); critical:
// terracotta; neutral: ink (dot inkMuted, border cardBorder).
QColor foreground(StatusTone tone);
QColor dot(StatusTone tone);
QColor border(StatusTone tone);

}  // namespace orvalen::console
