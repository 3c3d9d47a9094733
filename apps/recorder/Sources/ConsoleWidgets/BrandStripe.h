// BrandStripe.h: the thin band of colour across the top of the console: 14 px blocks with 3 px
// between them in a fixed order of navy, gold and terracotta, filling the stripe's width and cut
// off at its trailing edge. Its height is set by its parent. Main thread.
#pragma once

#include <QColor>
#include <QWidget>

#include <array>

namespace orvalen::console {

class BrandStripe : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBlockWidth = 14;
    static constexpr int kBlockSpacing = 3;

    explicit BrandStripe(QWidget* parent = nullptr);

    // The stripe across the top of a window's content: 4 px high, named "brandStripe".
    static BrandStripe* acrossTheTop(QWidget* parent);

    // navy, gold, terracotta, navy, terracotta, gold, navy, navy, gold, terracotta.
    static const std::array<QColor, 10>& palette();
    static const QColor& navy();
    // ceil(width / 17) + 1, and at least 1: one more than fits, so the stripe always reaches the
    // trailing edge.
    static int blockCount(int widthPx);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvalen::console
