// StatusCard.cpp: see StatusCard.h.
#include "StatusCard.h"

#include "EditorialPainting.h"
#include "EyebrowText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvalen::console {

StatusCard::StatusCard(const QString& title, const QString& value, StatusTone tone,
                       const std::optional<QString>& detail, const QFont& valueFont, QWidget* parent)
    : EditorialCard(tone, 16, parent) {
    content().setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    auto* eyebrow = new EyebrowText(title, OrvalenTheme::inkMuted(), this);
    eyebrow->setObjectName(QStringLiteral("title"));
    QLabel* figure = themedLabel(QStringLiteral("value"), value, valueFont, foreground(tone), this);
    // The two texts share a baseline: both sit on the row's bottom edge.
    header->addWidget(eyebrow, 0, Qt::AlignBottom);
    header->addStretch(1);
    header->addWidget(figure, 0, Qt::AlignBottom);
    content().addLayout(header);

    if (detail) {
        content().addWidget(themedLabel(QStringLiteral("detail"), *detail, OrvalenTheme::captionFont(),
                                        OrvalenTheme::inkSoft(), this, true));
    }
}

}  // namespace orvalen::console
