// CaptureRestart.port.h: what the permission recheck hands on once access has come: capture started
// again over a frame store opened anew, and analysis when the runtime is ready. The delegate wires it
// to the pipeline; the recheck's tests record the call instead.
//
// Main actor only.
#pragma once

#include <asio.hpp>

namespace orvalen::app {

class CaptureRestart {
public:
    virtual ~CaptureRestart() = default;
    // Returns once the pipeline start it asks for has run (or, behind another rebuild, is queued).
    virtual asio::awaitable<void> restartOverNewCaptureStore() = 0;
};

}  // namespace orvalen::app
