// LineSpacedText.h: a wrapping label with extra space between its lines (a plain label has no
// such setting): the text is shown as written, never read as markup, in the given font and colour,
// with `lineSpacingPx` added between each two lines. plainText() gives the text back as given.
// Main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace orvalen::console {

class LineSpacedText : public QLabel {
    Q_OBJECT

public:
    LineSpacedText(const QString& objectName, const QString& text, const QFont& font, const QColor& color,
                   int lineSpacingPx, QWidget* parent = nullptr);

    const QString& plainText() const { return plainText_; }

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QString plainText_;
    int lineSpacingPx_;
};

}  // namespace orvalen::console
