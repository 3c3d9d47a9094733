// HairlineDivider.h: the platform's divider line, one pixel, in the theme's divider colour
// (ink at 0.08). Main thread.
#pragma once

#include <QWidget>

namespace orvalen::console {

class HairlineDivider : public QWidget {
    Q_OBJECT

public:
    explicit HairlineDivider(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvalen::console
