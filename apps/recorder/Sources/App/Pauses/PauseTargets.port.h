// PauseTargets.port.h: what the recorder's pauses (CapturePauses) act on: every capture running now,
// each holding a pause reason or letting it go, and the analysis that a wake hurries on. The delegate
// wires it to the running captures and the frame analyzer; the pauses' tests record the calls.
//
// Main actor only.
#pragma once

#include <Capture/PauseReason.h>

namespace orvalen::app {

class PauseTargets {
public:
    virtual ~PauseTargets() = default;
    // Every capture, in display order, adds or removes `reason` (Capture's StreamCapture::pause and
    // resume); the others it holds stay.
    virtual void pauseCaptures(capture::PauseReason reason) = 0;
    virtual void resumeCaptures(capture::PauseReason reason) = 0;
    // The computer woke: analysis looks for work at once instead of after its back-off (nothing
    // while no frame analyzer has been built).
    virtual void hurryAnalysis() = 0;
};

}  // namespace orvalen::app
