// ActivityIndicator.cpp: see ActivityIndicator.h.
#include "ActivityIndicator.h"

#include <QPainter>
#include <QPen>

namespace orvalen::console {

namespace {

constexpr int kStepDegrees = 30;
constexpr int kStepMilliseconds = 80;  // one turn a second, near enough
constexpr double kStroke = 1.5;

}  // namespace

ActivityIndicator::ActivityIndicator(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_.setInterval(kStepMilliseconds);
    connect(&turn_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + kStepDegrees) % 360;
        update();
    });
}

void ActivityIndicator::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color_, kStroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(kStroke, kStroke, -kStroke, -kStroke);
    // Angles in sixteenths of a degree, counter-clockwise; the gap turns clockwise.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

void ActivityIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    turn_.start();
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
    turn_.stop();
    QWidget::hideEvent(event);
}

}  // namespace orvalen::console
