// ScreenCapture.port.h: what the recorder needs from the screen. A display is one monitor; its
// DisplayId survives restarts of the recorder and names frame files and rows. Implemented in
// Platform/ by XcbScreenCapture (X11: MIT-SHM grabs of each RandR monitor) and PortalScreenCapture
// (Wayland: the screen cast portal's PipeWire streams), and by fakes in tests. Called only on the
// main actor, where the captures live.
#pragma once

#include <Capture/BgraImage.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::capture {

using DisplayId = std::uint32_t;

struct CaptureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The screen cannot be captured now and comes back by itself, saying so with a display change (a
// screen cast being restored, or waiting for the person's answer in the desktop's dialog), or once
// the person has done what ScreenCapture::remedy() says: retrying until then would only repeat the
// error.
struct CaptureInterrupted : CaptureError {
    using CaptureError::CaptureError;
};

// What the person must do for the screen to come back, where it does not come back by itself: a
// desktop service left in a state it does not leave alone (the portal's back end cut off from a
// PipeWire that restarted).
struct ScreenRemedy {
    std::string why;      // a sentence: what keeps the screen away
    std::string command;  // what to run in a terminal to mend it
    friend bool operator==(const ScreenRemedy&, const ScreenRemedy&) = default;
};

struct DisplayInfo {
    DisplayId id = 0;
    std::string name;  // the monitor's name as the display server knows it ("DP-1")
    int xPx = 0;
    int yPx = 0;
    int widthPx = 0;
    int heightPx = 0;
    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Monitors connected now. Throws CaptureError if the display server is gone, CaptureInterrupted
    // while the screen comes back by itself.
    virtual std::vector<DisplayInfo> listDisplays() = 0;
    // The desktop's monitors where listDisplays() may list fewer (a screen cast lists the ones the
    // person chose), each with its name (the connector) and place; nullopt where it lists every one,
    // or cannot tell. Their ids are not looked at.
    virtual std::optional<std::vector<DisplayInfo>> desktopMonitors() { return std::nullopt; }
    // The monitor's picture at half its width and height, or nullopt when the monitor vanished since
    // listDisplays(): an expected race during unplugging, not an error. Throws CaptureError if the
    // display server is gone.
    virtual std::optional<BgraImage> grab(DisplayId display) = 0;
    // While the screen cannot be captured: what the person must do for it to come back, or none
    // where it comes back by itself (or can be captured). Never blocks.
    virtual std::optional<ScreenRemedy> remedy() const { return std::nullopt; }
    // `callback` runs on the main actor whenever remedy() may have changed; it replaces the last.
    virtual void setOnRemedyChanged(std::function<void()> callback) { (void)callback; }
};

}  // namespace orvalen::capture
