// EyebrowText.cpp: see EyebrowText.h.
#include "EyebrowText.h"

#include "EditorialPainting.h"

namespace orvalen::console {

EyebrowText::EyebrowText(const QString& text, const QColor& color, QWidget* parent)
    : QLabel(text.toUpper(), parent), sourceText_(text) {
    QFont font = OrvalenTheme::eyebrowFont();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    setFont(font);
    setTextFormat(Qt::PlainText);
    setTextColor(*this, color);
}

}  // namespace orvalen::console
