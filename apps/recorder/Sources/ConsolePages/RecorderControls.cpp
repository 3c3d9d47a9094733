// RecorderControls.cpp: see RecorderControls.h.
#include "RecorderControls.h"

#include <functional>

namespace orvalen::console {

RecorderControlsState recorderControlsState(const ConsoleViewModel& viewModel) {
    const status::RecorderState& state = viewModel.recorderState();
    const bool paused = state.holds(status::NotRecordingReason::user);
    return {paused ? "Resume Recording" : "Pause Recording",
            state.capture != status::RecorderState::Capture::stopped, !paused};
}

void pressPauseResume(ConsoleViewModel& viewModel) {
    const RecorderControlsState controls = recorderControlsState(viewModel);
    if (controls.pauseResumeEnabled && viewModel.onPauseResume) {
        const std::function<void(bool)> callback = viewModel.onPauseResume;  // it may redraw the caller
        callback(controls.pressPauses);
    }
}

void pressQuit(ConsoleViewModel& viewModel) {
    if (viewModel.onQuit) {
        const std::function<void()> callback = viewModel.onQuit;
        callback();
    }
}

}  // namespace orvalen::console
