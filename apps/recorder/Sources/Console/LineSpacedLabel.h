// LineSpacedLabel.h: a wrapping label of plain text with extra space between its lines, as the
// design's "line spacing" asks (themedLabel() has the platform's own spacing only). The text is
// shown as rich text made from the plain text given, escaped, so no markup in it is ever read;
// text() gives that rich text. Main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace orvalen::console {

class LineSpacedLabel : public QLabel {
    Q_OBJECT

public:
    // `lineSpacing` pixels between each two lines, none after the last.
    LineSpacedLabel(const QString& text, const QFont& font, const QColor& color, int lineSpacing,
                    QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int lineSpacing_;
};

}  // namespace orvalen::console
