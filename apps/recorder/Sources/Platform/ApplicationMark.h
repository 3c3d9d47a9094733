// ApplicationMark.h: Orvalen's mark, painted: a rounded tile in the brand stripe's navy holding a
// cream ring, the "O" of the name and a lens, around a terracotta pupil, the accent colour of the
// wordmark. It is the tray icon's ground, under the badge that tells the recorder's state, when no
// AppIcon.png is shipped beside the program. Shapes in an 18-point square: the tile inset half a
// point with a 4-point corner radius; the ring centred at (8.5, 8.5), 5.6 points out to the middle
// of its 2.2-point line; the pupil 3.2 points across, at the same centre. The badge's corner
// (lower right, from 9.5 points) covers the ring's lower right quarter and leaves the rest.
//
// Painting needs no application object; any thread.
#pragma once

#include <QColor>
#include <QImage>

namespace orvalen::platform {

inline const QColor kMarkNavy = QColor::fromRgbF(0.2f, 0.28f, 0.48f);
inline const QColor kMarkCream = QColor::fromRgbF(0.98f, 0.969f, 0.949f);
inline const QColor kMarkTerracotta = QColor::fromRgbF(0.627f, 0.314f, 0.184f);

// The mark as a `sidePx` square image, transparent outside the tile.
QImage paintApplicationMark(int sidePx);

}  // namespace orvalen::platform
