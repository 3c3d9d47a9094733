// WidgetTesting.h: what the console's widget tests share: the one QApplication of the test process
// (on the offscreen platform unless QT_QPA_PLATFORM names another), grabs kept as PNG files for a
// person to look at (<build>/test-images/console/<name>.png; never compared as golden images),
// and pixel checks against the palette, with translucent colours blended over what lies beneath.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Failures print a QString as its text.
inline void PrintTo(const QString& text, std::ostream* stream) {
    *stream << '"' << text.toStdString() << '"';
}

namespace orvalen::console::testing {

QApplication& widgetApplication();

// Lays the widget out at `size` (its size hint when empty) and grabs it; the image is also written
// for review under `name`.
QImage grabForReview(QWidget& widget, const std::string& name, QSize size = {});

// `over` composited onto the opaque `under`.
QColor blended(const QColor& over, const QColor& under);

// Each channel within `tolerance` of the expected colour's (anti-aliasing and font hinting vary).
::testing::AssertionResult colorNear(const QImage& image, QPoint point, const QColor& expected,
                                     int tolerance = 3);

// The text of the label named `name` under `parent` as the user reads it (a line-spaced or rich-text
// label's without its markup), or "<missing name>".
QString labelText(const QWidget& parent, const char* name);

// The push button named `name` under `parent`; a missing one fails the test and throws, which ends
// it.
QPushButton& pushButton(const QWidget& parent, const char* name);

// Whether the widget named `name` under `parent` exists and is not hidden.
bool isShown(const QWidget& parent, const char* name);

// Lets posted events (deferred deletes, layout requests) run.
void settle();

}  // namespace orvalen::console::testing
