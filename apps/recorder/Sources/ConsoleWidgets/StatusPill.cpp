// StatusPill.cpp: see StatusPill.h. Drawn by hand: a style sheet cannot draw a hairline capsule.
#include "StatusPill.h"

#include "EditorialPainting.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace orvalen::console {

StatusPill::StatusPill(const QString& label, StatusTone tone, QWidget* parent)
    : QWidget(parent), label_(label), tone_(tone) {
    QFont font = OrvalenTheme::eyebrowFont();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize StatusPill::sizeHint() const {
    const QFontMetrics metrics(font());
    const int contentHeight = std::max(kDotSize, metrics.height());
    return {kPaddingX + kDotSize + kSpacing + metrics.horizontalAdvance(label_) + kPaddingX,
            kPaddingY + contentHeight + kPaddingY};
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(rect());
    paintRoundedBox(painter, box, box.height() / 2, withOpacity(foreground(tone_), 0.08), border(tone_));

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot(tone_));
    const double centerY = box.height() / 2;
    painter.drawEllipse(QRectF(kPaddingX, centerY - kDotSize / 2.0, kDotSize, kDotSize));

    painter.setPen(foreground(tone_));
    painter.setFont(font());
    const QRectF text(kPaddingX + kDotSize + kSpacing, 0, width() - (kPaddingX + kDotSize + kSpacing),
                      height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label_);
}

}  // namespace orvalen::console
