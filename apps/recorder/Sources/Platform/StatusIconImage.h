// StatusIconImage.h: the tray icon's image: the application icon inset by half a point with the
// state's badge in its lower right corner, an 8-point square 8.5 points from the right edge and
// half a point above the bottom of the 18-point icon. Without an application icon the badge alone
// fills the icon, so the tray still shows the state by shape and colour. Shapes, in the badge's
// 8-point square: running a green ring-edged dot; paused a yellow rounded square with two dark bars;
// degraded a yellow triangle with a dark exclamation mark; attention the triangle in red with a
// white mark; warmingUp a yellow clock face with two hands; ready a green diamond.
//
// Painting needs no application object; any thread.
#pragma once

#include <Status/TrayPresentation.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <optional>
#include <vector>

namespace orvalen::platform {

inline constexpr double kStatusIconPoints = 18.0;
inline const QColor kBadgeGreen{0x34, 0xC7, 0x59};
inline const QColor kBadgeYellow{0xFF, 0xCC, 0x00};
inline const QColor kBadgeRed{0xFF, 0x3B, 0x30};
// A pause is no warning: its badge is the media player's pause sign, white on slate, apart from the
// yellow of what needs watching (analysis unavailable, warming up).
inline const QColor kBadgeSlate{0x4A, 0x5A, 0x70};

// An 18-point icon at `pixelsPerPoint` (18 × pixelsPerPoint pixels square), transparent around the
// shapes.
QImage paintStatusIcon(const std::optional<QImage>& applicationIcon, status::TrayBadge badge,
                       int pixelsPerPoint);

// The first of `candidates` that loads as an image; nullopt when none does.
std::optional<QImage> loadApplicationIcon(const std::vector<std::filesystem::path>& candidates);
// Where the recorder looks: the resource folder's "AppIcon.png", then "Resources/AppIcon.png" and
// "apps/recorder/Resources/AppIcon.png" under the current folder.
std::vector<std::filesystem::path> applicationIconCandidates();

}  // namespace orvalen::platform
