// HairlineDivider.cpp: see HairlineDivider.h.
#include "HairlineDivider.h"

#include "OrvalenTheme.h"

#include <QPainter>

namespace orvalen::console {

HairlineDivider::HairlineDivider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void HairlineDivider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::divider());
}

}  // namespace orvalen::console
