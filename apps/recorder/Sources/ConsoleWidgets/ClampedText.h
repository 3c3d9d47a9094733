// ClampedText.h: text that wraps onto at most `maxLines` lines and ends the last of them with "…"
// when more is left; as high as the lines it shows, never squeezed lower. One line of it is a
// truncated label that gives up width to its neighbours. Main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace orvalen::console {

class ClampedText : public QWidget {
    Q_OBJECT

public:
    ClampedText(const QString& text, const QFont& font, const QColor& color, int maxLines,
                QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // The lines as drawn at `widthPx` (the current width when none), the last one elided if cut.
    QStringList shownLines(int widthPx = -1) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int widthPx) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    int maxLines_;
};

}  // namespace orvalen::console
