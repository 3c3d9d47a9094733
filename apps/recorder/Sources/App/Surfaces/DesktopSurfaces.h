// DesktopSurfaces.h: the surfaces the recorder shows on the desktop: the tray menu (TrayModel
// drawn by the Qt tray view, with the application icon when one is installed), the pipeline status
// export to ~/.orvalen/pipeline-status.json, and the Trust Console (ConsoleSurfaces.h). The
// process reader and the login item (the XDG autostart entry) they share live as long as the
// surfaces.
#pragma once

#include <App/Surfaces/ConsoleSurfaces.h>
#include <App/Surfaces/RecorderSurfaces.h>

namespace orvalen::app {

RecorderSurfaces makeDesktopSurfaces(ConsoleHost console);

}  // namespace orvalen::app
