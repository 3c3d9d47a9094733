// PlaceholderPage.cpp: see PlaceholderPage.h.
#include "PlaceholderPage.h"

#include "EditorialPainting.h"
#include "EyebrowText.h"
#include "OrvalenTheme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvalen::console {

PlaceholderPage::PlaceholderPage(const QString& eyebrow, const QString& title, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(8);
    layout->addWidget(new EyebrowText(eyebrow, OrvalenTheme::inkMuted(), this), 0, Qt::AlignLeft);
    layout->addWidget(
        themedLabel(QStringLiteral("title"), title, OrvalenTheme::displayFont(), OrvalenTheme::ink(), this),
        0, Qt::AlignLeft);
    layout->addStretch(1);
}

void PlaceholderPage::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::cream());
}

}  // namespace orvalen::console
