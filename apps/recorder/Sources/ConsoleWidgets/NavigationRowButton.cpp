// NavigationRowButton.cpp: see NavigationRowButton.h.
#include "NavigationRowButton.h"

#include "EditorialPainting.h"
#include "OrvalenTheme.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace orvalen::console {

NavigationRowButton::NavigationRowButton(const QString& title, QChar shortcut, QWidget* parent)
    : QAbstractButton(parent), shortcut_(shortcut) {
    setText(title);
    setFont(OrvalenTheme::bodyFont());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover, true);
    setFocusPolicy(Qt::TabFocus);
}

void NavigationRowButton::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QString NavigationRowButton::shortcutHint() const {
    return QStringLiteral("Ctrl+") + shortcut_;
}

QSize NavigationRowButton::sizeHint() const {
    const QFontMetrics title(font());
    const QFontMetrics hint(OrvalenTheme::microFont());
    const int contentHeight = std::max({kAccentHeight, title.height(), hint.height()});
    const int width = kAccentWidth + kSpacing + title.horizontalAdvance(text()) + kSpacing +
                      hint.horizontalAdvance(shortcutHint()) + kTrailingPadding;
    return {width, kPaddingY + contentHeight + kPaddingY};
}

void NavigationRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor background = selected_   ? OrvalenTheme::surfaceHighlight()
                              : hovering_ ? withOpacity(OrvalenTheme::ink(), 0.03)
                                          : QColor(Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);

    const int centerY = height() / 2;
    painter.fillRect(QRect(0, centerY - kAccentHeight / 2, kAccentWidth, kAccentHeight),
                     selected_ ? OrvalenTheme::terracotta() : QColor(Qt::transparent));

    const int titleX = kAccentWidth + kSpacing;
    const QFont hintFont = OrvalenTheme::microFont();
    const int hintWidth = QFontMetrics(hintFont).horizontalAdvance(shortcutHint());
    const int hintX = width() - kTrailingPadding - hintWidth;

    painter.setFont(font());
    painter.setPen(selected_ ? OrvalenTheme::ink() : OrvalenTheme::inkSoft());
    painter.drawText(QRect(titleX, 0, std::max(hintX - kSpacing - titleX, 0), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());

    if (isHintVisible()) {
        painter.setFont(hintFont);
        painter.setPen(selected_ ? OrvalenTheme::inkMuted() : OrvalenTheme::inkFaint());
        painter.drawText(QRect(hintX, 0, hintWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shortcutHint());
    }
}

void NavigationRowButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavigationRowButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace orvalen::console
