// EditorialSwitch.cpp: see EditorialSwitch.h.
#include "EditorialSwitch.h"

#include "OrvalenTheme.h"

#include <QPainter>

#include <algorithm>

namespace orvalen::console {

EditorialSwitch::EditorialSwitch(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize EditorialSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    const int titleWidth = text().isEmpty() ? 0 : kTitleGapPx + metrics.horizontalAdvance(text());
    return {kTrackWidthPx + titleWidth + 2, std::max(kTrackHeightPx, metrics.height()) + 4};
}

QRect EditorialSwitch::trackRect() const {
    return {1, (height() - kTrackHeightPx) / 2, kTrackWidthPx, kTrackHeightPx};
}

void EditorialSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect track = trackRect();
    const bool on = isChecked();
    const qreal opacity = isEnabled() ? 1.0 : 0.45;

    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? OrvalenTheme::terracotta() : withOpacity(OrvalenTheme::ink(), 0.18));
    painter.drawRoundedRect(track, track.height() / 2.0, track.height() / 2.0);

    const int knobDiameter = track.height() - 2 * kKnobInsetPx;
    const int knobX = on ? track.right() - kKnobInsetPx - knobDiameter + 1 : track.left() + kKnobInsetPx;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(withOpacity(OrvalenTheme::ink(), 0.12), 1));
    painter.drawEllipse(QRectF(knobX, track.top() + kKnobInsetPx, knobDiameter, knobDiameter));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(OrvalenTheme::terracotta(), 0.5), 1.5));
        painter.drawRoundedRect(QRectF(track).adjusted(-1.5, -1.5, 1.5, 1.5), track.height() / 2.0 + 1.5,
                                track.height() / 2.0 + 1.5);
    }
    if (!text().isEmpty()) {
        painter.setPen(OrvalenTheme::ink());
        painter.setFont(font());
        const QRect titleRect(track.right() + 1 + kTitleGapPx, 0, width() - track.right() - 1 - kTitleGapPx,
                              height());
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

}  // namespace orvalen::console
