// ColorDot.h: a filled circle of one colour, as wide as it is high: the dot of a badge or of a
// readiness row. Main thread.
#pragma once

#include <QColor>
#include <QWidget>

namespace orvalen::console {

class ColorDot : public QWidget {
    Q_OBJECT

public:
    ColorDot(const QColor& color, int diameterPx, QWidget* parent = nullptr);

    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

}  // namespace orvalen::console
