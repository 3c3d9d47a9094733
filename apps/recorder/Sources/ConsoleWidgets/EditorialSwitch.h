// EditorialSwitch.h: the console's on/off switch: a check box drawn as a rounded track with a
// round knob (left and muted when off, right on the accent colour when on), its title beside it.
// A style sheet can colour a check box's indicator but cannot draw the knob, so the switch paints
// itself; it stays a QCheckBox for everything else (toggled, setChecked, keyboard, tests).
// Main thread.
#pragma once

#include <QCheckBox>

namespace orvalen::console {

class EditorialSwitch : public QCheckBox {
    Q_OBJECT

public:
    static constexpr int kTrackWidthPx = 30;
    static constexpr int kTrackHeightPx = 18;
    static constexpr int kKnobInsetPx = 2;
    static constexpr int kTitleGapPx = 8;

    explicit EditorialSwitch(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole switch, title included, takes the click.
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

private:
    QRect trackRect() const;
};

}  // namespace orvalen::console
