// InlineMetric.cpp: see InlineMetric.h.
#include "InlineMetric.h"

#include "EditorialPainting.h"
#include "EyebrowText.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvalen::console {

InlineMetric::InlineMetric(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* eyebrow = new EyebrowText(label, OrvalenTheme::inkMuted(), this);
    eyebrow->setObjectName(QStringLiteral("label"));
    QLabel* figure =
        themedLabel(QStringLiteral("value"), value, OrvalenTheme::numeralFont(), OrvalenTheme::ink(), this);
    layout->addWidget(eyebrow, 0, Qt::AlignLeft);
    layout->addWidget(figure, 0, Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace orvalen::console
