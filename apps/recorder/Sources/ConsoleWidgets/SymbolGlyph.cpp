// SymbolGlyph.cpp: see SymbolGlyph.h.
#include "SymbolGlyph.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvalen::console {

SymbolGlyph::SymbolGlyph(Symbol symbol, int sizePx, const QColor& color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color) {
    setFixedSize(sizePx, sizePx);
}

void SymbolGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double size = width();
    const double stroke = std::max(1.0, size / 10);
    QPen pen(color_, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (symbol_) {
        case Symbol::trayRectangle: {
            // A landscape window, its outline inside the square, its top fifth filled as the bar.
            const QRectF frame(stroke / 2, size * 0.15 + stroke / 2, size - stroke, size * 0.7 - stroke);
            const double radius = size * 0.12;
            painter.drawRoundedRect(frame, radius, radius);
            QPainterPath bar;
            bar.addRoundedRect(frame, radius, radius);
            QPainterPath top;
            top.addRect(QRectF(frame.left(), frame.top(), frame.width(), frame.height() * 0.3));
            painter.fillPath(bar.intersected(top), color_);
            break;
        }
        case Symbol::arrowRight: {
            const double middle = size / 2;
            const double left = stroke / 2;
            const double right = size - stroke / 2;
            const double head = size * 0.38;
            painter.drawLine(QPointF(left, middle), QPointF(right, middle));
            painter.drawPolyline(QPolygonF{QPointF(right - head, middle - head), QPointF(right, middle),
                                           QPointF(right - head, middle + head)});
            break;
        }
    }
}

}  // namespace orvalen::console
