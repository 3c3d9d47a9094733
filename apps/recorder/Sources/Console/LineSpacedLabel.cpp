// LineSpacedLabel.cpp: see LineSpacedLabel.h. Qt's rich text puts a block's "line-distance" after
// every line, the last one too; the label reports its heights without that last gap, which would
// only leave blank space under the text (the text is drawn from the top).
#include "LineSpacedLabel.h"

#include "EditorialPainting.h"

namespace orvalen::console {

LineSpacedLabel::LineSpacedLabel(const QString& text, const QFont& font, const QColor& color, int lineSpacing,
                                 QWidget* parent)
    : QLabel(parent), lineSpacing_(lineSpacing) {
    setFont(font);
    setTextColor(*this, color);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextFormat(Qt::RichText);
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    setText(QStringLiteral("<p style=\"margin:0; -qt-line-height-type:line-distance; line-height:%1px;\">%2</p>")
                .arg(QString::number(lineSpacing), escaped));
}

int LineSpacedLabel::heightForWidth(int width) const {
    return QLabel::heightForWidth(width) - lineSpacing_;
}

QSize LineSpacedLabel::sizeHint() const {
    return QLabel::sizeHint() - QSize(0, lineSpacing_);
}

QSize LineSpacedLabel::minimumSizeHint() const {
    return QLabel::minimumSizeHint() - QSize(0, lineSpacing_);
}

}  // namespace orvalen::console
