// ProgressOnMainActor.cpp: see ProgressOnMainActor.h.
#include "ProgressOnMainActor.h"

#include <utility>

namespace orvalen::app {

setup::AssetProgress progressOnMainActor(MainActor& mainActor, std::weak_ptr<void> alive,
                                         std::function<void(const std::string&)> apply) {
    return [alive = std::move(alive), &mainActor, apply = std::move(apply)](const std::string& message) {
        mainActor.post([alive, apply, message] {
            if (alive.lock()) {
                apply(message);
            }
        });
    };
}

setup::DownloadProgressObserver downloadsOnMainActor(MainActor& mainActor, std::weak_ptr<void> alive,
                                                     LifecycleSurfaces& surfaces) {
    return [alive = std::move(alive), &mainActor, &surfaces](const setup::DownloadProgress& progress) {
        mainActor.post([alive, &surfaces, progress] {
            if (alive.lock()) {
                surfaces.mirror().update(
                    [&progress](status::RecorderFacts& facts) { facts.downloadProgress = progress; });
            }
        });
    };
}

}  // namespace orvalen::app
