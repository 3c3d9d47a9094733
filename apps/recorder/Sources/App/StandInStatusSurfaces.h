// StandInStatusSurfaces.h: what the recorder shows until its Trust Console window is built: objects
// that take every call of their ports and show nothing. The view model keeps only what the
// delegate reads back (navigation, onboarding outcome and stage, permission, the cached answer);
// the window never opens. makeStandInSurfaces() leaves the menu bar and the pipeline monitor
// unset: makeDesktopSurfaces() (DesktopSurfaces.h) adds the real ones. Each stand-in is replaced
// by the real part when it lands, here alone.
#pragma once

#include <App/RecorderSurfaces.h>

namespace orvalen::app {

RecorderSurfaces makeStandInSurfaces();

}  // namespace orvalen::app
