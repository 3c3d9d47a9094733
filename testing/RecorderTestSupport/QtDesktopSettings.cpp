// QtDesktopSettings.cpp: see QtDesktopSettings.h.
#include "QtDesktopSettings.h"

#include <cstdlib>

namespace orvalen::testing {

void ignoreDesktopQtSettings() {
    for (const char* name :
         {"QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
          "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY",
          "QT_FONT_DPI", "QT_USE_PHYSICAL_DPI"}) {
        ::unsetenv(name);
    }
}

}  // namespace orvalen::testing
