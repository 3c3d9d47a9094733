// LineSpacedText.cpp: see LineSpacedText.h. The label's rich text carries the spacing: Qt's
// "line-distance" line height adds the given pixels to each line's natural height, and pre-wrap
// keeps the text's own spaces and breaks. Qt puts that distance after the last line too; the label
// reports its heights without it, which would only leave blank space under the text (drawn from the
// top).
#include "LineSpacedText.h"

#include "EditorialPainting.h"

namespace orvalen::console {

LineSpacedText::LineSpacedText(const QString& objectName, const QString& text, const QFont& font,
                               const QColor& color, int lineSpacingPx, QWidget* parent)
    : QLabel(parent), plainText_(text), lineSpacingPx_(lineSpacingPx) {
    setObjectName(objectName);
    setTextFormat(Qt::RichText);
    setFont(font);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(*this, color);
    setText(QStringLiteral("<div style=\"-qt-line-height-type: line-distance; line-height: %1px;"
                           " white-space: pre-wrap;\">%2</div>")
                .arg(QString::number(lineSpacingPx), text.toHtmlEscaped()));
    setAccessibleName(text);
}

int LineSpacedText::heightForWidth(int width) const {
    return QLabel::heightForWidth(width) - lineSpacingPx_;
}

QSize LineSpacedText::sizeHint() const {
    return QLabel::sizeHint() - QSize(0, lineSpacingPx_);
}

QSize LineSpacedText::minimumSizeHint() const {
    return QLabel::minimumSizeHint() - QSize(0, lineSpacingPx_);
}

}  // namespace orvalen::console
