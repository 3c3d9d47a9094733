// PipeWireScreenStreams.h: the screen cast's frames over PipeWire (libpipewire-0.3). One stream per
// monitor, each fed by the compositor through the remote the portal opened. Frames come in shared
// memory (MemFd or MemPtr) in any of the 8-bit 32-bit-pixel formats compositors offer; each is
// halved straight out of the buffer, mapped only while it is read, the only copy, and its bytes put
// in BGRA order. A
// compositor sends a frame only when the screen changed, and at most one a second, the rate the
// streams ask for; the newest one waits for the capture to take it.
//
// PipeWire calls back on a thread loop of its own; takeFrame() and lostReason() may be called from
// any thread. A stream that errors or ends, or a remote that goes away (compositor or PipeWire
// restarted, session closed), makes the streams lost: takeFrame() then throws, and `onLost` runs
// once, on PipeWire's thread.
#pragma once

#include <Capture/BgraImage.h>
#include <Capture/ScreenCapture.port.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::platform {

class PipeWireScreenStreams {
public:
    // Takes `remoteFd` (the portal's OpenPipeWireRemote) and connects a stream to each node. Throws
    // capture::CaptureError when PipeWire cannot be reached through it.
    PipeWireScreenStreams(int remoteFd, const std::vector<std::uint32_t>& nodes,
                          std::function<void()> onLost);
    ~PipeWireScreenStreams();
    PipeWireScreenStreams(const PipeWireScreenStreams&) = delete;
    PipeWireScreenStreams& operator=(const PipeWireScreenStreams&) = delete;

    // The node's newest frame since the last take, at half size in BGRA order; nullopt when none came
    // (the screen did not change). Throws capture::CaptureError once the streams are lost.
    std::optional<capture::BgraImage> takeFrame(std::uint32_t node);
    // Why the streams were lost, or nullopt while they run.
    std::optional<std::string> lostReason() const;
    // Frames received from the compositor so far, over all streams.
    std::uint64_t framesReceived() const;

    // Whether the session's PipeWire answers a connection of its own (the portal's remote needs it
    // too). Takes a few milliseconds; any thread.
    static bool daemonAnswers();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace orvalen::platform
