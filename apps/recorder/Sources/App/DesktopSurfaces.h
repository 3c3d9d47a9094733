// DesktopSurfaces.h: the surfaces the recorder shows on the desktop: the tray menu (MenuBarModel
// drawn by the Qt tray view, with the application icon when one is installed) and the pipeline
// status export to ~/.orvalen/pipeline-status.json, beside the console stand-ins. The process
// reader and the login item they use live as long as the surfaces.
#pragma once

#include <App/RecorderSurfaces.h>

namespace orvalen::app {

RecorderSurfaces makeDesktopSurfaces();

}  // namespace orvalen::app
