// RecorderControls.h: the console's own way to pause, resume and quit, which its sidebar carries
// always (a tray may show the icon and no menu: swaybar 1.7 has none), and which the first-run page
// carries without a tray host. The pause item says what pressing it does, as the tray's does: "Pause
// Recording", or "Resume Recording" after the person's own pause; it does nothing once an error
// stopped recording. Pure functions of the view model; main thread.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>

#include <string>

namespace orvalen::console {

struct RecorderControlsState {
    std::string pauseResumeTitle;
    bool pauseResumeEnabled = false;
    bool pressPauses = true;  // pressing it pauses (else it resumes)

    friend bool operator==(const RecorderControlsState&, const RecorderControlsState&) = default;
};

RecorderControlsState recorderControlsState(const ConsoleViewModel& viewModel);

// What pressing the pause item does: the view model's pause or resume, as the state says.
void pressPauseResume(ConsoleViewModel& viewModel);
// What pressing "Quit Orvalen" does.
void pressQuit(ConsoleViewModel& viewModel);

}  // namespace orvalen::console
