// LineSpacedText.cpp: see LineSpacedText.h. The label's rich text carries the spacing: Qt's
// "line-distance" line height adds the given pixels to each line's natural height, and pre-wrap
// keeps the text's own spaces and breaks.
#include "LineSpacedText.h"

#include "EditorialPainting.h"

namespace orvalen::console {

LineSpacedText::LineSpacedText(const QString& objectName, const QString& text, const QFont& font,
                               const QColor& color, int lineSpacingPx, QWidget* parent)
    : QLabel(parent), plainText_(text) {
    setObjectName(objectName);
    setTextFormat(Qt::RichText);
    setFont(font);
    setWordWrap(true);
    setTextColor(*this, color);
    setText(QStringLiteral("<div style=\"-qt-line-height-type: line-distance; line-height: %1px;"
                           " white-space: pre-wrap;\">%2</div>")
                .arg(QString::number(lineSpacingPx), text.toHtmlEscaped()));
    setAccessibleName(text);
}

}  // namespace orvalen::console
