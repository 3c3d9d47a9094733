// ApplicationMark.cpp: see ApplicationMark.h. Drawn in points on an 18-point square, then scaled.
#include <Platform/ApplicationMark.h>

#include <QPainter>
#include <QPainterPath>

namespace orvalen::platform {

namespace {

constexpr double kSidePoints = 18.0;

}  // namespace

QImage paintApplicationMark(int sidePx) {
    QImage image(sidePx, sidePx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(sidePx / kSidePoints, sidePx / kSidePoints);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(0.5, 0.5, kSidePoints - 1, kSidePoints - 1), 4, 4);
    painter.fillPath(tile, kMarkNavy);

    const QPointF centre(8.5, 8.5);
    painter.setPen(QPen(kMarkCream, 2.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, 5.6, 5.6);

    painter.setPen(Qt::NoPen);
    painter.setBrush(kMarkTerracotta);
    painter.drawEllipse(centre, 1.6, 1.6);
    return image;
}

}  // namespace orvalen::platform
