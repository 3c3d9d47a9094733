// QtDesktopSettings.h: Qt takes a person's desktop settings from the environment: the widget style,
// the platform theme (with its fonts and palette), the scale factors and the font resolution. Tests
// that draw widgets and measure them start their QApplication without those, so that they draw the
// same on every machine.
#pragma once

namespace orvalen::testing {

// Unsets those variables in this process. Call it before the QApplication is made.
void ignoreDesktopQtSettings();

}  // namespace orvalen::testing
