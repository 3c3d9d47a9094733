// RecorderStateTexts.cpp: the words. Capture first, by the first reason that holds; analysis after.
#include "RecorderStateTexts.h"

#include <OrvalenFoundation/ByteSizeText.h>
#include <OrvalenStatusFiles/CapturePauseReasons.h>
#include <OrvalenStatusFiles/MonitorsNotRecorded.h>

namespace orvalen::status {

namespace {

using Capture = RecorderState::Capture;
using Analysis = RecorderState::Analysis;
using Reason = NotRecordingReason;

std::string waitingFramesText(const RecorderState& state) {
    return statusfiles::waitingFramesText(state.framesWaiting);
}

// The tray's short word for what ends it while analysis cannot run, after "500 frames wait; ".
std::string analysisRemedyForTray(RecorderState::AnalysisAwaits awaits) {
    switch (awaits) {
        case RecorderState::AnalysisAwaits::buildRuntimeFiles:
            return "quit, then run scripts/run again online";
        case RecorderState::AnalysisAwaits::runtimeFiles:
            return "runtime files missing: restart once online";
        case RecorderState::AnalysisAwaits::pythonRepair:
            return "repair Python on Health";
        case RecorderState::AnalysisAwaits::fittingModel:
            return "no model fits this computer";
        case RecorderState::AnalysisAwaits::modelRestart:
            return "Orvalen restarts the model";
    }
    return "analysis cannot run";
}

// What a person reads about the first reason that holds: the tray's row, its detail, Health's
// value and its detail, and how it stands out.
struct ReasonWords {
    std::string trayStatus;
    std::string trayDetail;
    std::string cardValue;
    std::string cardDetail;
    TextEmphasis emphasis;
};

ReasonWords accessWords(const RecorderState& state) {
    if (state.accessAsking) {
        return {"Waiting for your answer", "Allow screen sharing in your desktop's dialog", "Not recording",
                "Your desktop's dialog asks whether Orvalen may share your screen. Recording starts as soon "
                "as you "
                "allow it.",
                TextEmphasis::warning};
    }
    if (state.accessCancelled) {
        return {
            "Action needed", "Screen sharing was cancelled: choose Ask Again", "Not recording",
            "You cancelled your desktop's screen sharing dialog, so nothing is recorded. Choose Ask Again to "
            "see it once more.",
            TextEmphasis::critical};
    }
    return {"Action needed", "Grant screen capture access", "Not recording",
            "Screen capture access is missing, so nothing is recorded. Recording starts as soon as it is "
            "granted.",
            TextEmphasis::critical};
}

ReasonWords reasonWords(const RecorderState& state, Reason reason) {
    switch (reason) {
        case Reason::user:
            return {"Paused by you", "Choose Resume Recording to record again", "Paused by you",
                    "You paused recording. Nothing is captured until you choose Resume Recording.",
                    TextEmphasis::warning};
        case Reason::screenLock:
            return {"Paused: screen locked", "Recording resumes when you unlock the screen",
                    "Paused: screen locked",
                    "Nothing is captured while the screen is locked. Recording resumes by itself when you "
                    "unlock it.",
                    TextEmphasis::neutral};
        case Reason::sleep:
            return {
                "Paused: computer asleep", "Recording resumes when the computer wakes", "Paused: asleep",
                "Nothing is captured while the computer sleeps. Recording resumes by itself when it wakes.",
                TextEmphasis::neutral};
        case Reason::noAccess:
            return accessWords(state);
        case Reason::streamLost:
            if (state.streamRemedy) {
                // It does not come back by itself: what the person must do, everywhere it is said.
                return {"Paused: screen capture lost", "Run " + state.streamRemedy->command,
                        "Paused: capture lost",
                        state.streamRemedy->why + " Run " + state.streamRemedy->command +
                            " in a terminal: Orvalen then restores the screen cast by itself, without asking "
                            "again where the desktop still knows your answer.",
                        TextEmphasis::critical};
            }
            return {
                "Paused: screen capture lost", "Orvalen reconnects by itself", "Paused: capture lost",
                "The screen's stream ended (the display server, PipeWire or the desktop's screen sharing "
                "went "
                "away). Orvalen restores it by itself as soon as they are back, without asking again where "
                "the desktop still knows your answer.",
                TextEmphasis::warning};
        case Reason::noDisplay:
            return {"Not recording: no display", state.problem.value_or("No display to record"),
                    "Not recording",
                    (state.problem ? *state.problem + ". " : std::string("No display can be recorded. ")) +
                        "Orvalen looks for displays again every 3 seconds.",
                    TextEmphasis::critical};
        case Reason::diskFull: {
            const DiskRoomShortage room = state.diskRoom.value_or(DiskRoomShortage{});
            const std::string needed = byteSizeText(room.neededBytes);
            const std::string free = byteSizeText(room.freeBytes);
            return {"Paused: disk full", "Needs " + needed + " free, " + free + " now; resumes by itself",
                    "Paused: disk full",
                    "The disk of your data folder (~/.orvalen) has only " + free +
                        " free, and Orvalen needs " + needed +
                        " free to record. Free some room on it and recording resumes by itself; what was "
                        "recorded is kept.",
                    TextEmphasis::critical};
        }
        case Reason::backpressure:
            // Nothing analyses the frames: capture waits for what ends that, not by itself.
            if (const std::optional<std::string> until = analysisCannotRunUntil(state)) {
                const bool restarting = state.analysisAwaits == RecorderState::AnalysisAwaits::modelRestart;
                const std::string status =
                    restarting ? "Paused: analysis restarting" : "Paused: analysis cannot run";
                return {status,
                        waitingFramesText(state) + "; " + analysisRemedyForTray(*state.analysisAwaits),
                        status,
                        statusfiles::analysisCannotRunText(state.framesWaiting, *until) +
                            ". Recording stays paused until then; once analysis runs and has worked "
                            "through most of them, it records again. What was recorded is kept.",
                        restarting ? TextEmphasis::warning : TextEmphasis::critical};
            }
            return {"Paused: analysis catching up",
                    waitingFramesText(state) + " for analysis; resumes by itself",
                    "Paused: analysis catching up",
                    waitingFramesText(state) +
                        " for analysis. Capture stops while too many frames wait and resumes by itself once "
                        "analysis has worked through most of them; nothing needs doing.",
                    TextEmphasis::warning};
    }
    return {"Not recording", "", "Not recording", "", TextEmphasis::neutral};
}

// The tray's status row while recording: how analysis goes.
std::string recordingTrayStatus(const RecorderState& state) {
    switch (state.analysis) {
        case Analysis::ready:
            return "Recording normally";
        case Analysis::preparing:
            return "Recording; analysis being set up";
        case Analysis::starting:
            return "Recording; analysis starting";
        case Analysis::interrupted:
            return "Recording; analysis restarting";
        case Analysis::unavailable:
            return "Capture running \u2014 analysis unavailable";
    }
    return "Recording";
}

std::optional<std::string> analysisTrayDetail(const RecorderState& state) {
    switch (state.analysis) {
        case Analysis::preparing:
            return state.analysisDetail;
        case Analysis::unavailable:
            return state.repairHelps ? std::optional<std::string>("The Python environment needs repair")
                                     : state.analysisDetail;
        case Analysis::interrupted:
            return std::string("The analysis model stopped; Orvalen restarts it");
        case Analysis::starting:
            return std::string(state.repairHelps ? "The Python environment needs repair" : "Python: loading");
        case Analysis::ready:
            break;
    }
    return std::nullopt;
}

bool isUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// What the Recording card adds while a monitor is not recorded.
constexpr const char* kChooseMonitorsAdvice =
    "Choose Monitors shows your desktop's screen sharing dialog again.";

// The Recording card while recording: how analysis goes.
StateCardWords recordingAnalysisWords(const RecorderState& state) {
    switch (state.analysis) {
        case Analysis::ready:
            return {"Recording", "Your screen is recorded and analysed as you work.", TextEmphasis::good};
        case Analysis::preparing:
            return {"Recording",
                    "Your screen is recorded while analysis is set up; what is kept now is analysed "
                    "once it is ready.",
                    TextEmphasis::good};
        case Analysis::starting:
            return {"Recording", "Your screen is recorded while the analysis model loads.",
                    TextEmphasis::good};
        case Analysis::interrupted:
            return {"Recording", "Your screen is recorded; frames wait while the analysis model restarts.",
                    TextEmphasis::good};
        case Analysis::unavailable:
            return {"Recording",
                    "Your screen is recorded without analysis; frames wait until analysis can run.",
                    TextEmphasis::good};
    }
    return {"Recording", "", TextEmphasis::good};
}

}  // namespace

std::optional<std::string> monitorsNotRecordedNames(const RecorderState& state) {
    if (state.capture != Capture::recording) {
        return std::nullopt;
    }
    return statusfiles::monitorsNotRecordedNames(state.monitorsNotRecorded);
}

std::optional<std::string> monitorsNotRecordedText(const RecorderState& state) {
    if (state.capture != Capture::recording) {
        return std::nullopt;
    }
    return statusfiles::monitorsNotRecordedText(state.monitorsNotRecorded);
}

std::string shortened(const std::string& text, std::size_t length) {
    // Counted in characters, not bytes.
    std::size_t characters = 0;
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isUtf8Continuation(text[i])) {
            continue;
        }
        if (characters == length - 1) {
            cut = i;
            break;
        }
        ++characters;
    }
    if (cut == std::string::npos) {
        return text;
    }
    const std::size_t space = text.rfind(' ', cut);
    const std::size_t end = space != std::string::npos && space > cut / 2 ? space : cut;
    std::string result = text.substr(0, end);
    while (!result.empty() && (result.back() == ' ' || result.back() == ',' || result.back() == ':')) {
        result.pop_back();
    }
    return result + "\u2026";
}

std::string trayPythonRow(const RecorderState& state) {
    const auto row = [](const char* word) { return std::string("Python: ") + word; };
    if (state.repairHelps) {
        return row("error");
    }
    switch (state.analysis) {
        case Analysis::preparing:
            if (!state.preparation) {
                return row("\u2014");  // a state no facts made: nothing is known yet
            }
            switch (*state.preparation) {
                case RecorderState::Preparation::runtime:
                    return row("installing...");
                case RecorderState::Preparation::repair:
                    return row("repairing...");
                case RecorderState::Preparation::pipelineStart:
                    return row("ready");
            }
            break;
        case Analysis::starting:
            return row("loading");
        case Analysis::ready:
            return row("ready");
        case Analysis::unavailable:
            // No model fits this computer: the environment itself is ready.
            return row(state.analysisLacks == RecorderState::Lack::model ? "ready" : "error");
        case Analysis::interrupted:
            break;
    }
    return row("error");
}

TrayStateWords trayWords(const RecorderState& state) {
    TrayStateWords words;
    switch (state.capture) {
        case Capture::stopped:
            words.status = "Action needed";
            words.detail = state.problem;
            break;
        case Capture::starting:
            if (state.holds(Reason::user)) {
                const ReasonWords user = reasonWords(state, Reason::user);
                words.status = user.trayStatus;
                words.detail = user.trayDetail;
            } else {
                words.status = "Starting up";
                words.detail = state.analysisDetail;
            }
            break;
        case Capture::paused: {
            const ReasonWords reason = reasonWords(state, *state.reason());
            words.status = reason.trayStatus;
            words.detail = reason.trayDetail;
            break;
        }
        case Capture::recording:
            words.status = recordingTrayStatus(state);
            // A monitor left out needs the person; analysis mends itself or says so on Health.
            if (const std::optional<std::string> monitors = monitorsNotRecordedText(state)) {
                words.detail = *monitors + ": choose the monitors again";
            } else {
                words.detail = analysisTrayDetail(state);
            }
            break;
    }
    if (words.detail) {
        words.detail = shortened(*words.detail, kTrayDetailLength);
        if (words.detail->empty()) {
            words.detail.reset();
        }
    }
    words.tooltip = "Orvalen: " + words.status + (words.detail ? "\n" + *words.detail : std::string());
    return words;
}

namespace {

// `text` as a sentence: ended by a full stop unless it ends in one of its own.
std::string asSentence(std::string text) {
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) {
        text += '.';
    }
    return text;
}

}  // namespace

StateCardWords recordingCardWords(const RecorderState& state) {
    switch (state.capture) {
        case Capture::stopped:
            return {"Stopped",
                    asSentence(state.problem.value_or("Recording stopped")) +
                        " Nothing is recorded until this is mended; the recorder's log says more, and "
                        "relaunching "
                        "Orvalen tries again.",
                    TextEmphasis::critical};
        case Capture::starting:
            if (state.holds(Reason::user)) {
                const ReasonWords user = reasonWords(state, Reason::user);
                return {user.cardValue, user.cardDetail, user.emphasis};
            }
            return {"Starting",
                    "Orvalen is starting; recording begins once screen capture access is confirmed.",
                    TextEmphasis::neutral};
        case Capture::paused: {
            const ReasonWords reason = reasonWords(state, *state.reason());
            std::string detail = reason.cardDetail;
            if (state.reasons.size() > 1) {
                detail += " Also: ";
                for (std::size_t i = 1; i < state.reasons.size(); ++i) {
                    detail +=
                        std::string(i > 1 ? "; " : "") +
                        std::string(statusfiles::capturePauseReasonWords(statusFileKey(state.reasons[i])));
                }
                detail += ".";
            }
            return {reason.cardValue, detail, reason.emphasis};
        }
        case Capture::recording:
            break;
    }
    StateCardWords words = recordingAnalysisWords(state);
    if (const std::optional<std::string> monitors = monitorsNotRecordedText(state)) {
        words.detail = *monitors + ": " + kChooseMonitorsAdvice + " " + words.detail;
        words.emphasis = TextEmphasis::warning;
    }
    return words;
}

StateCardWords analysisCardWords(const RecorderState& state) {
    switch (state.analysis) {
        case Analysis::preparing: {
            std::string detail = state.analysisDetail.value_or(
                "Orvalen sets up the runtime files and the Python "
                "environment analysis needs.");
            if (state.downloadProgress) {
                detail += " (" + setup::downloadProgressText(*state.downloadProgress) + ")";
            }
            return {"Setting up", detail, TextEmphasis::neutral};
        }
        case Analysis::starting:
            return {"Starting", "The analysis model is loading.", TextEmphasis::neutral};
        case Analysis::ready:
            if (state.holds(Reason::backpressure)) {
                return {"Available",
                        "Analysis works through the waiting frames; recording resumes once most are done.",
                        TextEmphasis::good};
            }
            if (state.capture != Capture::recording) {
                return {"Available", "Analysis is ready; nothing new arrives while nothing is recorded.",
                        TextEmphasis::good};
            }
            return {"Available", "Frames are analysed as they are captured.", TextEmphasis::good};
        case Analysis::interrupted:
            return {"Restarting",
                    "The analysis model stopped; Orvalen restarts it. Frames wait for it meanwhile.",
                    TextEmphasis::warning};
        case Analysis::unavailable:
            return {"Unavailable", state.analysisDetail.value_or("Analysis cannot run."),
                    TextEmphasis::warning};
    }
    return {"Unavailable", "", TextEmphasis::warning};
}

std::optional<StateCardWords> permissionCardWords(const RecorderState& state) {
    if (state.holds(Reason::noAccess)) {
        if (state.accessAsking) {
            return StateCardWords{"Waiting for your answer", "Your desktop's screen sharing dialog is open.",
                                  TextEmphasis::warning};
        }
        if (state.accessCancelled) {
            return StateCardWords{"Cancelled", "You cancelled the screen sharing dialog; choose Ask Again.",
                                  TextEmphasis::critical};
        }
        return std::nullopt;  // the console's own texts for missing access, by capture back end
    }
    if (state.holds(Reason::streamLost) && state.streamRemedy) {
        return StateCardWords{
            "Granted; capture lost",
            "Access is granted, but the screen's stream ended, and it does not come back until "
            "you run " +
                state.streamRemedy->command + ".",
            TextEmphasis::critical};
    }
    if (state.holds(Reason::streamLost)) {
        return StateCardWords{
            "Granted; capture lost",
            "Access is granted, but the screen's stream ended; Orvalen restores it by itself.",
            TextEmphasis::warning};
    }
    return std::nullopt;
}

std::optional<std::string> recordingProblemText(const RecorderState& state) {
    switch (state.capture) {
        case Capture::stopped:
            return state.problem.value_or("Recording stopped");
        case Capture::paused:
            // Missing access outranks the rest: while it holds, the access cards speak.
            if (state.holds(Reason::noAccess)) {
                return std::nullopt;
            }
            if (state.holds(Reason::noDisplay)) {
                return state.problem.value_or("No displays found");
            }
            if (state.holds(Reason::diskFull)) {
                return std::string(kDiskFullMessage);
            }
            return std::nullopt;
        case Capture::starting:
        case Capture::recording:
            break;
    }
    return std::nullopt;
}

StateRowWords captureRowWords(const RecorderState& state) {
    if (state.capture == Capture::recording) {
        if (const std::optional<std::string> monitors = monitorsNotRecordedText(state)) {
            return {"Screen capture running; " + *monitors, TextEmphasis::warning};
        }
        return {"Screen capture running", TextEmphasis::good};
    }
    if (state.capture == Capture::starting && !state.holds(Reason::user)) {
        return {"Screen capture starting", TextEmphasis::neutral};
    }
    const TrayStateWords tray = trayWords(state);
    return {"Screen capture: " + tray.status + (tray.detail ? " (" + *tray.detail + ")" : std::string()),
            state.capture == Capture::stopped ? TextEmphasis::critical : TextEmphasis::warning};
}

StateRowWords analysisRowWords(const RecorderState& state) {
    const StateCardWords card = analysisCardWords(state);
    switch (state.analysis) {
        case Analysis::ready:
            return {"Analysis available", TextEmphasis::good};
        case Analysis::preparing:
            return {"Analysis being set up: " + card.detail, TextEmphasis::neutral};
        case Analysis::starting:
            return {"Analysis starting: the model is loading", TextEmphasis::neutral};
        case Analysis::interrupted:
        case Analysis::unavailable:
            return {
                "Analysis " +
                    std::string(state.analysis == Analysis::interrupted ? "restarting: " : "unavailable: ") +
                    card.detail,
                TextEmphasis::warning};
    }
    return {card.value, TextEmphasis::neutral};
}

std::string recordingWithoutAnalysisText(const RecorderState& state) {
    const std::string untilTooManyWait =
        "goes on without analysis until too many frames wait (the high-water mark, 500 by default); then it "
        "pauses until analysis runs.";
    switch (state.capture) {
        case Capture::recording:
            return "Recording " + untilTooManyWait;
        case Capture::starting:
            return "Once recording starts, it " + untilTooManyWait;
        case Capture::stopped:
            return "Recording has stopped" + (state.problem ? " (" + *state.problem + ")" : std::string()) +
                   ".";
        case Capture::paused:
            break;
    }
    if (state.reason() == Reason::backpressure) {
        return "Recording has paused: too many frames wait for analysis. It resumes once analysis runs and "
               "has "
               "worked through most of them.";
    }
    return "Nothing is recorded now. Once recording resumes, it " + untilTooManyWait;
}

std::string stateLogLine(const RecorderState& state) {
    std::string line = "[RecorderState] ";
    switch (state.capture) {
        case Capture::starting:
            line += "starting";
            break;
        case Capture::recording:
            line += "recording";
            break;
        case Capture::paused:
            line += "paused";
            break;
        case Capture::stopped:
            line += "stopped (" + state.problem.value_or("") + ")";
            break;
    }
    if (state.capture == Capture::recording && !state.monitorsNotRecorded.empty()) {
        const std::size_t count = state.monitorsNotRecorded.size();
        const std::optional<std::string> names = monitorsNotRecordedNames(state);
        line += " (" + (names ? *names : std::to_string(count) + (count == 1 ? " monitor" : " monitors")) +
                " not recorded)";
    }
    if (state.capture == Capture::paused) {
        line += " (";
        for (std::size_t i = 0; i < state.reasons.size(); ++i) {
            line += std::string(i > 0 ? ", " : "") + std::string(statusFileKey(state.reasons[i]));
        }
        if (state.streamRemedy) {
            line += "; run " + state.streamRemedy->command;  // it does not come back by itself
        }
        if (const std::optional<std::string> until = analysisCannotRunUntil(state);
            until && state.holds(Reason::backpressure)) {
            line += ": " + statusfiles::analysisCannotRunText(state.framesWaiting, *until);
        }
        line += ")";
    }
    line += "; analysis ";
    switch (state.analysis) {
        case Analysis::preparing:
            line += "being set up";
            break;
        case Analysis::starting:
            line += "starting";
            break;
        case Analysis::ready:
            line += "ready";
            break;
        case Analysis::interrupted:
            line += "restarting";
            break;
        case Analysis::unavailable:
            line += "unavailable (" + state.analysisDetail.value_or("") + ")";
            break;
    }
    return line;
}

}  // namespace orvalen::status
