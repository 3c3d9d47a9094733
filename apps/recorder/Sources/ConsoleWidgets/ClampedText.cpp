// ClampedText.cpp: see ClampedText.h.
#include "ClampedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace orvalen::console {

ClampedText::ClampedText(const QString& text, const QFont& font, const QColor& color, int maxLines,
                         QWidget* parent)
    : QWidget(parent), text_(text), color_(color), maxLines_(std::max(1, maxLines)) {
    setFont(font);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ClampedText::shownLines(int widthPx) const {
    const int width = std::max(1, widthPx < 0 ? this->width() : widthPx);
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines_) {
            // The last line that shows takes the rest of the text, cut to fit.
            const QString rest = text_.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int ClampedText::heightForWidth(int widthPx) const {
    const qsizetype lines = std::max<qsizetype>(1, shownLines(widthPx).size());
    return static_cast<int>(lines) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedText::sizeHint() const {
    const int width = QFontMetrics(font()).horizontalAdvance(text_) + 1;
    return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const {
    // Room for the ellipsis at least.
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("\u2026")) + 1,
            QFontMetrics(font()).lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_);
    const QFontMetrics metrics(font());
    int top = 0;
    for (const QString& line : shownLines()) {
        painter.drawText(QRect(0, top, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        top += metrics.lineSpacing();
    }
}

}  // namespace orvalen::console
