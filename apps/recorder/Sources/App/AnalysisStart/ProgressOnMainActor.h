// ProgressOnMainActor.h: the runtime set-up's reports, which come on whichever thread downloads or
// installs, handed to the main actor. Each callback is made on the main thread and may be called on
// any; what it forwards runs on the main actor only while `alive` (the part's lifetime) holds.
#pragma once

#include <App/Surfaces/LifecycleSurfaces.h>
#include <Foundation/MainActor.port.h>
#include <Setup/Bootstrapper.h>
#include <Setup/DownloadProgress.h>

#include <functional>
#include <memory>
#include <string>

namespace orvalen::app {

// Each progress text goes to `apply` on the main actor.
setup::AssetProgress progressOnMainActor(MainActor& mainActor, std::weak_ptr<void> alive,
                                         std::function<void(const std::string&)> apply);
// Each download report goes to the recorder's state, as the step's figures.
setup::DownloadProgressObserver downloadsOnMainActor(MainActor& mainActor, std::weak_ptr<void> alive,
                                                     LifecycleSurfaces& surfaces);

}  // namespace orvalen::app
