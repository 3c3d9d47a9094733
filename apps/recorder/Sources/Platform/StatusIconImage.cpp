// StatusIconImage.cpp: the badge's geometry is given with the y axis pointing up from the badge's
// bottom edge; Qt's points down, so each shape flips its vertical positions (y' = 8 - y - height).
#include <Platform/StatusIconImage.h>

#include <OrvalenFoundation/ResourceFolder.h>

#include <QPainter>
#include <QPainterPath>

namespace orvalen::platform {

namespace {

using status::TrayBadge;

constexpr double kBadgeSide = 8.0;

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

void paintTriangleWithMark(QPainter& painter, const QColor& fill, const QColor& mark) {
    QPainterPath triangle;
    triangle.moveTo(kBadgeSide / 2, 0.6);
    triangle.lineTo(kBadgeSide - 0.8, kBadgeSide - 0.9);
    triangle.lineTo(0.8, kBadgeSide - 0.9);
    triangle.closeSubpath();
    painter.fillPath(triangle, fill);
    const double left = kBadgeSide / 2 - 0.55;
    fillRounded(painter, QRectF(left, kBadgeSide - 2.4 - 2.8, 1.1, 2.8), 0.4, mark);
    QPainterPath dot;
    dot.addEllipse(QRectF(left, kBadgeSide - 1.0 - 1.1, 1.1, 1.1));
    painter.fillPath(dot, mark);
}

// Paints into the 8 × 8 square at the origin of the painter's current coordinates.
void paintBadge(QPainter& painter, TrayBadge badge) {
    switch (badge) {
        case TrayBadge::running: {
            const QRectF circle(1.25, 1.25, kBadgeSide - 2.5, kBadgeSide - 2.5);
            painter.setBrush(kBadgeGreen);
            painter.setPen(QPen(withOpacity(Qt::white, 0.9), 0.6));
            painter.drawEllipse(circle);
            break;
        }
        case TrayBadge::paused: {
            fillRounded(painter, QRectF(0, 0, kBadgeSide, kBadgeSide), 3, kBadgeSlate);
            const QColor bar = Qt::white;
            const double top = kBadgeSide - 1.5 - 5;
            fillRounded(painter, QRectF(2, top, 1.4, 5), 0.5, bar);
            fillRounded(painter, QRectF(4.6, top, 1.4, 5), 0.5, bar);
            break;
        }
        case TrayBadge::degraded:
            paintTriangleWithMark(painter, kBadgeYellow, withOpacity(Qt::black, 0.85));
            break;
        case TrayBadge::attention:
            paintTriangleWithMark(painter, kBadgeRed, Qt::white);
            break;
        case TrayBadge::warmingUp: {
            const QRectF face(0.8, 0.8, kBadgeSide - 1.6, kBadgeSide - 1.6);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(kBadgeYellow, 1.4));
            painter.drawEllipse(face);
            painter.setPen(QPen(kBadgeYellow, 0.9));
            const QPointF centre(kBadgeSide / 2, kBadgeSide / 2);
            painter.drawLine(centre, QPointF(centre.x(), face.top() + 1.4));
            painter.drawLine(centre, QPointF(face.right() - 1.4, centre.y()));
            break;
        }
        case TrayBadge::ready: {
            QPainterPath diamond;
            diamond.moveTo(kBadgeSide / 2, 0.3);
            diamond.lineTo(kBadgeSide - 0.3, kBadgeSide / 2);
            diamond.lineTo(kBadgeSide / 2, kBadgeSide - 0.3);
            diamond.lineTo(0.3, kBadgeSide / 2);
            diamond.closeSubpath();
            painter.fillPath(diamond, kBadgeGreen);
            break;
        }
    }
}

}  // namespace

QImage paintStatusIcon(const std::optional<QImage>& applicationIcon, TrayBadge badge, int pixelsPerPoint) {
    const int side = static_cast<int>(kStatusIconPoints) * pixelsPerPoint;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixelsPerPoint, pixelsPerPoint);
    if (applicationIcon) {
        const QRectF inset(0.5, 0.5, kStatusIconPoints - 1, kStatusIconPoints - 1);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(inset, *applicationIcon);
        painter.translate(kStatusIconPoints - 8.5, kStatusIconPoints - 0.5 - kBadgeSide);
    } else {
        painter.scale(kStatusIconPoints / kBadgeSide, kStatusIconPoints / kBadgeSide);
    }
    paintBadge(painter, badge);
    return image;
}

std::optional<QImage> loadApplicationIcon(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        QImage image;
        if (image.load(QString::fromStdString(candidate.string()))) {
            return image;
        }
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> applicationIconCandidates() {
    std::vector<std::filesystem::path> candidates;
    try {
        candidates.push_back(resourceFolder() / "AppIcon.png");
    } catch (const std::exception&) {
        // No executable path: only the folders under the current one are left.
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) {
        candidates.push_back(current / "Resources" / "AppIcon.png");
        candidates.push_back(current / "apps" / "recorder" / "Resources" / "AppIcon.png");
    }
    return candidates;
}

}  // namespace orvalen::platform
