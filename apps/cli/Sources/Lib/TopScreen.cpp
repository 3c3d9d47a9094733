#include "TopScreen.h"

#include <Lib/TerminalText.h>

#include <OrvalenStatusFiles/CapturePauseReasons.h>
#include <OrvalenStatusFiles/MonitorsNotRecorded.h>

#include <cstdio>

namespace orvalen::query {

namespace {

// "%.1f" in the C locale: the tool never switches locales, so the dot is always a dot.
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Every field comes from the status file as it is: none of it may steer the terminal.
void appendTopScreenLine(std::string& screen, const std::string& text) {
    screen += escapeControlCharacters(text);
    screen += '\n';
}

// The clear-screen sequence, the title line and an empty line.
std::string topScreenHeader(std::chrono::seconds refreshPeriod, const std::string& localTime) {
    std::string screen(kClearScreen);
    appendTopScreenLine(screen, "Orvalen Pipeline Monitor \u2022 refresh " +
                                    std::to_string(refreshPeriod.count()) + "s \u2022 " + localTime);
    appendTopScreenLine(screen, "");
    return screen;
}

// Elapsed seconds, never clamped: a date ahead of the clock gives a negative figure.
std::string secondsSince(statusfiles::PipelineSnapshot::Date since,
                         std::chrono::system_clock::time_point now) {
    return oneDecimal(std::chrono::duration<double>(now - since).count());
}

// The capture section: its state and first reason, what the reason means, then every other reason
// that holds, one to a line (each must end before capture runs again), and the monitors left out.
// `waitingFrames`: the status file's count, for frames that wait for analysis which cannot run.
void appendCaptureLines(std::string& screen, const statusfiles::PipelineSnapshot::CaptureSnapshot& capture,
                        std::optional<std::int64_t> waitingFrames = std::nullopt) {
    const auto line = [&screen](const std::string& text) { appendTopScreenLine(screen, text); };
    std::string state = "  Capture:   " + capture.state;
    if (capture.reason) {
        state += " (" + *capture.reason + ")";
    }
    line(state);
    // A full disk says how much room it needs, under its reason's line.
    // Frames that wait for analysis which cannot run say what ends that, not "resumes by itself".
    const auto analysisCannotRun = [&](const std::string& reason) -> std::optional<std::string> {
        if (reason != "backpressure" || !capture.analysisCannotRunUntil) {
            return std::nullopt;
        }
        return statusfiles::analysisCannotRunText(waitingFrames, *capture.analysisCannotRunUntil);
    };
    const auto diskRoomLine = [&](const std::string& reason) {
        if (reason == "diskFull" && capture.diskFreeBytes && capture.diskNeededBytes) {
            line("             " +
                 statusfiles::diskRoomNeededText(*capture.diskFreeBytes, *capture.diskNeededBytes));
        }
    };
    if (capture.reason) {
        const std::string_view words = statusfiles::capturePauseReasonWords(*capture.reason);
        if (*capture.reason == "streamLost" && capture.remedy) {
            // It does not come back by itself: what the person must run, not "reconnects", and why.
            line("             the screen's stream was lost; run " + *capture.remedy);
            if (capture.remedyWhy) {
                line("             " + *capture.remedyWhy);
            }
        } else if (const std::optional<std::string> waiting = analysisCannotRun(*capture.reason)) {
            line("             " + *waiting);
        } else if (words != *capture.reason) {  // a reason of a newer recorder stands alone
            line("             " + std::string(words));
        }
        diskRoomLine(*capture.reason);
    }
    for (const std::string& reason : capture.reasons) {
        if (reason != capture.reason) {
            const std::optional<std::string> waiting = analysisCannotRun(reason);
            line("             also " + reason + ": " +
                 (waiting ? *waiting : std::string(statusfiles::capturePauseReasonWords(reason))));
            diskRoomLine(reason);
        }
    }
    // Recording, but not every monitor: which ones are left out, and what brings them in.
    if (const std::optional<std::string> monitors =
            statusfiles::monitorsNotRecordedText(capture.monitorsNotRecorded)) {
        line("             " + *monitors + ": " + std::string(kChooseMonitorsAgain));
    }
}

}  // namespace

std::string renderTopScreen(const statusfiles::PipelineSnapshot& snapshot, std::chrono::seconds refreshPeriod,
                            std::chrono::system_clock::time_point now, const std::string& localTime,
                            const std::optional<std::string>& notUpdatedSince) {
    std::string screen = topScreenHeader(refreshPeriod, localTime);
    const auto line = [&screen](const std::string& text) { appendTopScreenLine(screen, text); };
    if (notUpdatedSince) {
        line("  Recorder:  running, busy: last update " + *notUpdatedSince + " (" +
             ageText(now - snapshot.updatedAt) + " ago)");
        line("");
    }
    line("  CPU  Bridge: " + oneDecimal(snapshot.cpu.bridgeCPU_pct) +
         "%   RAM  Bridge: " + oneDecimal(snapshot.cpu.bridgeRSS_GB) +
         " GB   Recorder: " + oneDecimal(snapshot.cpu.recorderRSS_GB) + " GB");
    line("");

    appendCaptureLines(screen, snapshot.capture, snapshot.queue.waitingFrames);
    std::string analysis = "  Analysis:  " + snapshot.analysis.phase;
    if (snapshot.analysis.reason) {
        analysis += " (" + *snapshot.analysis.reason + ")";
    }
    line(analysis);
    line("  Job:       " +
         (snapshot.queue.currentJobLabel.empty() ? "idle" : snapshot.queue.currentJobLabel));
    line("  Queue:     " + std::to_string(snapshot.queue.depth) + " pending (" +
         std::to_string(snapshot.queue.realtime) + " realtime, " + std::to_string(snapshot.queue.normal) +
         " normal)");
    if (snapshot.queue.waitingFrames) {
        // The queue holds jobs of a few frames each; the frames themselves wait in the database.
        line("  Frames:    " + std::to_string(*snapshot.queue.waitingFrames) + " wait for analysis");
    }
    std::string bridge = "  Bridge:    " + snapshot.bridge.state;
    if (!snapshot.bridge.method.empty()) {
        bridge += " \u2014 " + snapshot.bridge.method;
    }
    line(bridge);
    if (snapshot.bridge.since) {
        line("             for " + secondsSince(*snapshot.bridge.since, now) + "s");
    }
    line("  Energy:    " + snapshot.queue.energyMode);
    if (snapshot.gliner.active) {
        std::string gliner = "  GLiNER:    active";
        if (snapshot.gliner.since) {
            gliner += " for " + secondsSince(*snapshot.gliner.since, now) + "s";
        }
        line(gliner);
    }
    if (snapshot.backfill.active) {
        line("  Backfill:  " + std::to_string(snapshot.backfill.attempted) + " attempted, " +
             std::to_string(snapshot.backfill.enriched) + " enriched");
    }
    line("");
    line("  Press Ctrl+C to exit");
    return screen;
}

std::string renderTopProblemScreen(const std::string& problem, std::chrono::seconds refreshPeriod,
                                   const std::string& localTime) {
    std::string screen = topScreenHeader(refreshPeriod, localTime);
    appendTopScreenLine(screen, "  Cannot read the pipeline status: " + problem);
    appendTopScreenLine(screen, "");
    appendTopScreenLine(screen, "  Press Ctrl+C to exit");
    return screen;
}

std::string renderTopStaleScreen(const statusfiles::PipelineSnapshot& snapshot,
                                 std::chrono::seconds refreshPeriod,
                                 std::chrono::system_clock::time_point now, const std::string& localTime,
                                 const std::string& lastUpdate) {
    std::string screen = topScreenHeader(refreshPeriod, localTime);
    appendTopScreenLine(screen, "  Recorder:  not running or not updating");
    appendTopScreenLine(screen, "             last update " + lastUpdate + " (" +
                                    ageText(now - snapshot.updatedAt) + " ago)");
    appendTopScreenLine(screen, "");
    appendTopScreenLine(screen, "  Press Ctrl+C to exit");
    return screen;
}

std::string renderTopDiskFullScreen(const statusfiles::PipelineSnapshot& snapshot,
                                    const statusfiles::DiskWithoutRoom& disk,
                                    std::chrono::seconds refreshPeriod,
                                    std::chrono::system_clock::time_point now, const std::string& localTime,
                                    const std::string& lastUpdate) {
    std::string screen = topScreenHeader(refreshPeriod, localTime);
    appendTopScreenLine(screen,
                        "  Recorder:  cannot rewrite its status file: the disk of ~/.orvalen is full");
    appendTopScreenLine(screen, "             last update " + lastUpdate + " (" +
                                    ageText(now - snapshot.updatedAt) + " ago)");
    appendTopScreenLine(screen, "");
    appendCaptureLines(screen, statusfiles::diskFullCaptureSection(disk));
    appendTopScreenLine(screen, "");
    appendTopScreenLine(screen, "  Press Ctrl+C to exit");
    return screen;
}

std::string renderTopStoppedScreen(const statusfiles::PipelineSnapshot& snapshot,
                                   std::chrono::seconds refreshPeriod,
                                   std::chrono::system_clock::time_point now, const std::string& localTime,
                                   const std::string& lastUpdate) {
    std::string screen = topScreenHeader(refreshPeriod, localTime);
    appendTopScreenLine(screen, "  Recorder:  not running");
    appendTopScreenLine(screen, "             last update " + lastUpdate + " (" +
                                    ageText(now - snapshot.updatedAt) + " ago)");
    appendTopScreenLine(screen, "");
    appendTopScreenLine(screen, "  Press Ctrl+C to exit");
    return screen;
}

std::string dataFolderProblemLine(const std::filesystem::path& folder, const std::string& why) {
    return "The data folder " + folder.string() + " cannot be written (" + why +
           "): the recorder cannot run there";
}

std::string withDataFolderProblem(const std::string& screen, const std::filesystem::path& folder,
                                  const std::string& why) {
    // After the header: the clear-screen sequence, the title line and an empty line.
    const std::size_t afterHeader = screen.find("\n\n");
    if (afterHeader == std::string::npos) {
        return screen;
    }
    std::string lines;
    appendTopScreenLine(lines, "  " + dataFolderProblemLine(folder, why));
    appendTopScreenLine(lines, "");
    return screen.substr(0, afterHeader + 2) + lines + screen.substr(afterHeader + 2);
}

std::string ageText(std::chrono::system_clock::duration age) {
    using namespace std::chrono;
    const auto secondsOld = duration_cast<seconds>(age).count();
    if (secondsOld < 60) {
        return std::to_string(secondsOld) + " s";
    }
    if (secondsOld < 3600) {
        return std::to_string(secondsOld / 60) + " min";
    }
    if (secondsOld < 86400) {
        return std::to_string(secondsOld / 3600) + " h";
    }
    const auto days = secondsOld / 86400;
    return std::to_string(days) + (days == 1 ? " day" : " days");
}

}  // namespace orvalen::query
