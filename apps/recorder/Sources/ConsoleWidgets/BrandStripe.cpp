// BrandStripe.cpp: see BrandStripe.h.
#include "BrandStripe.h"

#include "OrvalenTheme.h"

#include <QPainter>

#include <algorithm>

namespace orvalen::console {

BrandStripe::BrandStripe(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

BrandStripe* BrandStripe::acrossTheTop(QWidget* parent) {
    auto* stripe = new BrandStripe(parent);
    stripe->setObjectName(QStringLiteral("brandStripe"));
    stripe->setFixedHeight(4);
    return stripe;
}

const QColor& BrandStripe::navy() {
    static const QColor color = QColor::fromRgbF(0.2f, 0.28f, 0.48f);
    return color;
}

const std::array<QColor, 10>& BrandStripe::palette() {
    static const std::array<QColor, 10> colors{navy(),
                                               OrvalenTheme::gold(),
                                               OrvalenTheme::terracotta(),
                                               navy(),
                                               OrvalenTheme::terracotta(),
                                               OrvalenTheme::gold(),
                                               navy(),
                                               navy(),
                                               OrvalenTheme::gold(),
                                               OrvalenTheme::terracotta()};
    return colors;
}

int BrandStripe::blockCount(int widthPx) {
    const int pitch = kBlockWidth + kBlockSpacing;
    const int fitting = (std::max(widthPx, 0) + pitch - 1) / pitch;  // ceil for whole pixels
    return std::max(fitting + 1, 1);
}

void BrandStripe::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    const int count = blockCount(width());
    for (int i = 0; i < count; ++i) {
        painter.fillRect(QRect(i * (kBlockWidth + kBlockSpacing), 0, kBlockWidth, height()),
                         palette()[static_cast<std::size_t>(i) % palette().size()]);
    }
}

}  // namespace orvalen::console
