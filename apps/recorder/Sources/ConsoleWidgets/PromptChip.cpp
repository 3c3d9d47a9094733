// PromptChip.cpp: see PromptChip.h. Drawn by hand: a style sheet cannot draw a hairline capsule.
#include "PromptChip.h"

#include "EditorialPainting.h"
#include "OrvalenTheme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

namespace orvalen::console {

PromptChip::PromptChip(const QString& title, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), isSelected_(isSelected) {
    setText(title);
    setFont(OrvalenTheme::microFont());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(title);
}

QSize PromptChip::sizeHint() const {
    const QFontMetrics metrics(font());
    return {kPaddingX + metrics.horizontalAdvance(text()) + 1 + kPaddingX,
            kPaddingY + metrics.height() + kPaddingY};
}

QSize PromptChip::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {kPaddingX + metrics.horizontalAdvance(QStringLiteral("\u2026")) + kPaddingX, sizeHint().height()};
}

void PromptChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(rect());
    const double radius = box.height() / 2;
    if (isSelected_) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF outline = box.adjusted(0.5, 0.5, -0.5, -0.5);  // the 1 px line inside the box
        painter.setPen(QPen(OrvalenTheme::olive(), 1));
        painter.setBrush(withOpacity(OrvalenTheme::olive(), 0.15));
        painter.drawRoundedRect(outline, radius - 0.5, radius - 0.5);
    } else {
        paintRoundedBox(painter, box, radius, OrvalenTheme::cream(), OrvalenTheme::cardBorder());
    }
    painter.setPen(isSelected_ ? OrvalenTheme::olive() : OrvalenTheme::inkSoft());
    painter.setFont(font());
    const QRect textBox = rect().adjusted(kPaddingX, 0, -kPaddingX, 0);
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

}  // namespace orvalen::console
