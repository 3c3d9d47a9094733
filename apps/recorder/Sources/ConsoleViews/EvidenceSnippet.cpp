// EvidenceSnippet.cpp: see EvidenceSnippet.h.
#include "EvidenceSnippet.h"

#include <ConsoleWidgets/ClampedText.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/OrvalenTheme.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvalen::console {

EvidenceSnippet::EvidenceSnippet(const ConsoleViewModel::FirstQuestionEvidenceItem& item, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("evidenceSnippet"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);

    auto* top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    top->addWidget(themedLabel(QStringLiteral("timestamp"), QString::fromStdString(item.timestampText),
                               OrvalenTheme::microFont(), OrvalenTheme::inkMuted(), this),
                   0, Qt::AlignVCenter);
    if (!item.appsText.empty()) {
        auto* apps = new ClampedText(QString::fromStdString(item.appsText), OrvalenTheme::microFont(),
                                     OrvalenTheme::inkSoft(), 1, this);
        apps->setObjectName(QStringLiteral("apps"));
        top->addWidget(apps, 1);
    } else {
        top->addStretch(1);
    }
    column->addLayout(top);

    auto* description = new ClampedText(QString::fromStdString(item.description), OrvalenTheme::captionFont(),
                                        OrvalenTheme::ink(), 2, this);
    description->setObjectName(QStringLiteral("description"));
    column->addWidget(description);
}

void EvidenceSnippet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), 4, OrvalenTheme::cream(), OrvalenTheme::cardBorder());
}

}  // namespace orvalen::console
