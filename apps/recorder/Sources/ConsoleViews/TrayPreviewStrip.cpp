// TrayPreviewStrip.cpp: see TrayPreviewStrip.h.
#include "TrayPreviewStrip.h"

#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/SymbolGlyph.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace orvalen::console {

TrayPreviewStrip::TrayPreviewStrip(const QString& now, const QString& next, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("trayPreview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    auto* tray = new SymbolGlyph(SymbolGlyph::Symbol::trayRectangle, 14, OrvalenTheme::inkMuted(), this);
    tray->setObjectName(QStringLiteral("traySymbol"));
    row->addWidget(tray, 0, Qt::AlignVCenter);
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

void TrayPreviewStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), 8, OrvalenTheme::parchment(), OrvalenTheme::cardBorder());
}

}  // namespace orvalen::console
