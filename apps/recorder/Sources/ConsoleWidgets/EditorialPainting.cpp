// EditorialPainting.cpp: see EditorialPainting.h.
#include "EditorialPainting.h"

#include "OrvalenTheme.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPushButton>
#include <QWidget>

namespace orvalen::console {

void paintRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QBrush& fill,
                     const QColor& stroke) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Half the hairline in from each edge, so the whole stroke stays inside the box.
    const QRectF outline = rect.adjusted(kHairline / 2, kHairline / 2, -kHairline / 2, -kHairline / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(outline, radius, radius);
    QPen pen(stroke, kHairline, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, radius, radius);
    painter.restore();
}

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

QLabel* themedLabel(const QString& objectName, const QString& text, const QFont& font, const QColor& color,
                    QWidget* parent, bool wraps) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wraps);
    setTextColor(*label, color);
    return label;
}

QLabel* spanWidth(QLabel* label) {
    // Changed in place: a new policy would drop the height-for-width flag a wrapping label has.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label->setSizePolicy(policy);
    return label;
}

QPushButton* styledButton(const QString& objectName, const QString& title, const QString& styleSheet,
                          QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setStyleSheet(styleSheet);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString prominentButtonStyle() {
    return prominentButtonStyle(OrvalenTheme::terracotta());
}

QString prominentButtonStyle(const QColor& tint) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; border-radius: 6px;"
               " padding: 5px 12px; }"
               "QPushButton:pressed { background-color: %2; }"
               "QPushButton:disabled { background-color: %3; color: %4; }")
        .arg(OrvalenTheme::css(tint), OrvalenTheme::css(tint.darker(115)),
             OrvalenTheme::css(withOpacity(tint, 0.35)),
             OrvalenTheme::css(withOpacity(QColor(Qt::white), 0.8)));
}

QString borderedButtonStyle(const QColor& tint) {
    return QStringLiteral(
               "QPushButton { background-color: %2; color: %1; border: 0.5px solid %3; border-radius: 6px;"
               " padding: 5px 12px; }"
               "QPushButton:pressed { background-color: %4; }")
        .arg(OrvalenTheme::css(tint), OrvalenTheme::css(withOpacity(tint, 0.1)),
             OrvalenTheme::css(withOpacity(tint, 0.35)), OrvalenTheme::css(withOpacity(tint, 0.2)));
}

QString plainButtonStyle() {
    return plainButtonStyle(OrvalenTheme::terracotta());
}

QString plainButtonStyle(const QColor& color) {
    return QStringLiteral(
               "QToolButton, QPushButton { border: none; background: transparent; color: %1; padding: 0; }"
               "QToolButton:disabled, QPushButton:disabled { color: %2; }")
        .arg(OrvalenTheme::css(color), OrvalenTheme::css(withOpacity(color, 0.35)));
}

}  // namespace orvalen::console
