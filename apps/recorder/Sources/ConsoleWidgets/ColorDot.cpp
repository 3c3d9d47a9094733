// ColorDot.cpp: see ColorDot.h.
#include "ColorDot.h"

#include <QPainter>

namespace orvalen::console {

ColorDot::ColorDot(const QColor& color, int diameterPx, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameterPx, diameterPx);
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
}

}  // namespace orvalen::console
