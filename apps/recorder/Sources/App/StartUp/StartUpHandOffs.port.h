// StartUpHandOffs.port.h: what the start-up sequence (RecorderStartUp) hands on to the recorder's
// other parts: the asset task, the capture's frame store and the pipeline, and the permission
// recheck that a grant in the desktop's own dialog leads to. The delegate wires it to its parts; the
// start-up's tests record the calls instead, so the sequence runs without a screen or a bridge.
//
// Main actor only.
#pragma once

#include <asio.hpp>

namespace orvalen::app {

class StartUpHandOffs {
public:
    virtual ~StartUpHandOffs() = default;
    // Starts the asset task without waiting for it.
    virtual void startAssetTask() = 0;
    // Opens the capture's frame store and its backpressure gate; false, with the error shown, when
    // it cannot.
    virtual bool openCaptureStore() = 0;
    // Builds the pipeline over the open frame store.
    virtual asio::awaitable<void> startPipeline() = 0;
    // Access came through the desktop's own dialog: check it and go on as the onboarding's "check
    // and continue" does. Called on the main actor, later than the grant.
    virtual void recheckAccess() = 0;
};

}  // namespace orvalen::app
