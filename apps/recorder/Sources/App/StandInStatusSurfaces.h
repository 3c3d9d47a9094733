// StandInStatusSurfaces.h: what the recorder shows until its tray menu, its pipeline-status export
// and its Trust Console window are built: objects that take every call of their ports and show
// nothing. The menu stand-in keeps no timer; the pipeline monitor exports no file; the view model
// keeps only what the delegate reads back (navigation, onboarding outcome and stage, permission,
// the cached answer); the window never opens. Each is replaced by the real part when it lands, in
// makeStandInSurfaces() alone.
#pragma once

#include <App/RecorderSurfaces.h>

namespace orvalen::app {

RecorderSurfaces makeStandInSurfaces();

}  // namespace orvalen::app
