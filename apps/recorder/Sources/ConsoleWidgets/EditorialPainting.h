// EditorialPainting.h: the drawing steps the editorial components share, and their text labels: a rounded box
// with the hairline outline (0.5 px, butt caps, miter joins, miter limit 10, no dash), anti-aliased. The
// platform draws circular corners where the design has continuous ones. Main thread.
#pragma once

#include <QBrush>
#include <QColor>
#include <QRectF>

class QFont;
class QLabel;
class QPainter;
class QPushButton;
class QString;
class QWidget;

namespace orvalen::console {

inline constexpr double kHairline = 0.5;

// Fills `rect` with `fill` and strokes its outline inside it; a radius of half the height makes a
// capsule.
void paintRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QBrush& fill,
                     const QColor& stroke);

// Gives the widget a text colour (and keeps every other role of its palette).
void setTextColor(QWidget& widget, const QColor& color);

// A label of plain text (never read as markup) in the font and colour, named `objectName`; it wraps
// to as many lines as it needs when `wraps`.
QLabel* themedLabel(const QString& objectName, const QString& text, const QFont& font, const QColor& color,
                    QWidget* parent, bool wraps = false);

// Lets a wrapping label take the whole width its layout offers: a card's content is leading-aligned,
// which would otherwise keep the label at its preferred width, wrapped early. Returns the label.
QLabel* spanWidth(QLabel* label);

// A push button named `objectName` drawn by `styleSheet` (one of the styles below), with the
// pointing hand over it.
QPushButton* styledButton(const QString& objectName, const QString& title, const QString& styleSheet,
                          QWidget* parent);

// The style sheet of the platform's prominent bordered button, tinted (terracotta unless given):
// filled with the tint, white text; a disabled one fades to the tint at 0.35.
QString prominentButtonStyle();
QString prominentButtonStyle(const QColor& tint);

// The platform's bordered button, tinted: the tint's text on a light wash of it, a hairline of it
// around.
QString borderedButtonStyle(const QColor& tint);

// A plain button (push or tool button): its text alone in `color` (terracotta unless given), no box
// and no padding; a disabled one fades to the colour at 0.35.
QString plainButtonStyle();
QString plainButtonStyle(const QColor& color);

}  // namespace orvalen::console
