// MenuBarPreviewStrip.cpp: see MenuBarPreviewStrip.h.
#include "MenuBarPreviewStrip.h"

#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/SymbolGlyph.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace orvalen::console {

MenuBarPreviewStrip::MenuBarPreviewStrip(const QString& now, const QString& next, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("menuBarPreview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    auto* menuBar =
        new SymbolGlyph(SymbolGlyph::Symbol::menuBarRectangle, 14, OrvalenTheme::inkMuted(), this);
    menuBar->setObjectName(QStringLiteral("menuBarSymbol"));
    row->addWidget(menuBar, 0, Qt::AlignVCenter);
    row->addWidget(
        themedLabel(QStringLiteral("now"), now, OrvalenTheme::microFont(), OrvalenTheme::inkSoft(), this), 0,
        Qt::AlignVCenter);
    auto* arrow = new SymbolGlyph(SymbolGlyph::Symbol::arrowRight, 10, OrvalenTheme::inkFaint(), this);
    arrow->setObjectName(QStringLiteral("arrowSymbol"));
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    row->addWidget(
        themedLabel(QStringLiteral("next"), next, OrvalenTheme::microFont(), OrvalenTheme::olive(), this), 0,
        Qt::AlignVCenter);
    row->addStretch(1);
}

void MenuBarPreviewStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), 8, OrvalenTheme::parchment(), OrvalenTheme::cardBorder());
}

}  // namespace orvalen::console
