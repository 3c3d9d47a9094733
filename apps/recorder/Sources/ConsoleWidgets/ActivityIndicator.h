// ActivityIndicator.h: the platform's small indeterminate progress indicator: a 12 px ring of which
// three quarters are drawn, turning while the indicator is visible, in the colour given. It takes
// no input. Main thread.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace orvalen::console {

class ActivityIndicator : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 12;

    explicit ActivityIndicator(const QColor& color, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // It turns only while it is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    QTimer turn_;
    int angle_ = 0;  // degrees
};

}  // namespace orvalen::console
