// SwitchableScreen.h: a screen whose displays a test can take away, make fail to list, or have
// come back by themselves later (as Wayland's screen cast while it is restored), saying what the
// person must do where the test gives a remedy; otherwise the screen it wraps answers. The mode is the
// test's, read at every call.
#pragma once

#include <Capture/ScreenCapture.port.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvalen::app::testing {

class SwitchableScreen final : public capture::ScreenCapture {
public:
    enum class Mode { displays, none, failing, comingBack };

    SwitchableScreen(std::unique_ptr<capture::ScreenCapture> screen, const std::atomic<Mode>& mode)
        : screen_(std::move(screen)), mode_(mode) {}

    std::vector<capture::DisplayInfo> listDisplays() override {
        switch (mode_.load()) {
            case Mode::displays:
                return screen_->listDisplays();
            case Mode::none:
                return {};
            case Mode::failing:
                throw capture::CaptureError("X11 capture: the connection to the X server was lost");
            case Mode::comingBack:
                throw capture::CaptureInterrupted("Wayland capture: the screen cast is being restored");
        }
        return {};
    }
    std::optional<std::vector<capture::DisplayInfo>> desktopMonitors() override {
        return screen_->desktopMonitors();
    }
    std::optional<capture::BgraImage> grab(capture::DisplayId display) override {
        if (mode_ == Mode::comingBack) {
            throw capture::CaptureError("Wayland capture: the screen cast is not running");
        }
        return screen_->grab(display);
    }

    std::optional<capture::ScreenRemedy> remedy() const override { return remedyNow; }
    void setOnRemedyChanged(std::function<void()> callback) override {
        onRemedyChanged = std::move(callback);
    }

    std::optional<capture::ScreenRemedy> remedyNow;  // the test's
    std::function<void()> onRemedyChanged;           // the recorder's; the test calls it

private:
    std::unique_ptr<capture::ScreenCapture> screen_;
    const std::atomic<Mode>& mode_;
};

}  // namespace orvalen::app::testing
