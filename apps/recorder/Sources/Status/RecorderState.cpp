// RecorderState.cpp: the facts in, the state out. Capture first (an error that stops it, the
// start-up, then every reason that holds it back), then analysis (a repair, the set-up, what failed,
// the bridge).
#include "RecorderState.h"

#include <algorithm>

namespace orvalen::status {

namespace {

using capture::PauseReason;

std::vector<NotRecordingReason> reasonsThatHold(const RecorderFacts& facts) {
    std::vector<NotRecordingReason> reasons;
    const auto add = [&reasons](bool holds, NotRecordingReason reason) {
        if (holds) {
            reasons.push_back(reason);
        }
    };
    using Access = RecorderFacts::Access;
    const bool accessMissing = facts.access == Access::missing || facts.access == Access::asking ||
                               facts.access == Access::cancelled;
    add(facts.pauseReasons.contains(PauseReason::user), NotRecordingReason::user);
    add(facts.pauseReasons.contains(PauseReason::screenLock), NotRecordingReason::screenLock);
    add(facts.pauseReasons.contains(PauseReason::sleep), NotRecordingReason::sleep);
    add(accessMissing, NotRecordingReason::noAccess);
    add(!accessMissing && facts.streamLost, NotRecordingReason::streamLost);
    add(!accessMissing && !facts.streamLost && facts.captures == 0, NotRecordingReason::noDisplay);
    add(facts.pauseReasons.contains(PauseReason::diskFull), NotRecordingReason::diskFull);
    add(facts.pauseReasons.contains(PauseReason::backpressure), NotRecordingReason::backpressure);
    return reasons;
}

void deriveCapture(const RecorderFacts& facts, RecorderState& state) {
    state.framesWaiting = facts.framesWaiting;
    state.accessGranted = facts.access == RecorderFacts::Access::granted;
    state.accessAsking = facts.access == RecorderFacts::Access::asking;
    state.accessCancelled = facts.access == RecorderFacts::Access::cancelled;
    state.reasons = reasonsThatHold(facts);
    if (state.holds(NotRecordingReason::diskFull)) {
        state.diskRoom = facts.diskRoom.value_or(DiskRoomShortage{});
    }
    if (facts.stoppingError) {
        state.capture = RecorderState::Capture::stopped;
        state.problem = facts.stoppingError;
        return;
    }
    if (!facts.startUpReachedCapture) {
        state.capture = RecorderState::Capture::starting;
        return;
    }
    if (state.reasons.empty()) {
        state.capture = RecorderState::Capture::recording;
        state.monitorsNotRecorded = facts.monitorsNotRecorded;
        return;
    }
    state.capture = RecorderState::Capture::paused;
    if (state.holds(NotRecordingReason::noDisplay)) {
        state.problem = facts.displayProblem;
    }
    if (state.holds(NotRecordingReason::streamLost)) {
        state.streamRemedy = facts.streamRemedy;
    }
}

void deriveAnalysisPhase(const RecorderFacts& facts, RecorderState& state) {
    using Analysis = RecorderState::Analysis;
    if (facts.repairingPython) {
        state.analysis = Analysis::preparing;
        state.preparation = RecorderState::Preparation::repair;
        state.analysisDetail = facts.runtimeProgress.value_or("Repairing the Python environment");
        state.downloadProgress = facts.downloadProgress;
        return;
    }
    switch (facts.runtime) {
        case RecorderFacts::Runtime::preparing:
            state.analysis = Analysis::preparing;
            state.preparation = RecorderState::Preparation::runtime;
            state.analysisDetail = facts.runtimeProgress;
            state.downloadProgress = facts.downloadProgress;
            return;
        case RecorderFacts::Runtime::failed:
            state.analysis = Analysis::unavailable;
            if (facts.runtimeFilesMissing) {
                state.analysisDetail = facts.runtimeFilesMissing;
                state.analysisLacks = RecorderState::Lack::runtimeFiles;
            } else {
                state.analysisDetail =
                    "The Python environment could not be set up; the recorder's log says why.";
                state.repairHelps = true;
                state.analysisLacks = RecorderState::Lack::pythonEnvironment;
            }
            return;
        case RecorderFacts::Runtime::ready:
            break;
    }
    if (facts.noModel) {
        state.analysis = Analysis::unavailable;
        state.analysisDetail = "No vision-language model is available for this computer.";
        state.analysisLacks = RecorderState::Lack::model;
        return;
    }
    if (facts.bridgeReady) {
        state.analysis = Analysis::ready;
    } else if (facts.bridgeDied) {
        state.analysis = Analysis::interrupted;
    } else if (facts.analysisStarted) {
        state.analysis = Analysis::starting;
    } else {
        // Set up, and the analysis side not built yet: it starts with the pipeline.
        state.analysis = Analysis::preparing;
        state.preparation = RecorderState::Preparation::pipelineStart;
        state.analysisDetail = "Analysis starts with capture";
    }
}

std::optional<RecorderState::AnalysisAwaits> whatAnalysisAwaits(const RecorderFacts& facts,
                                                                const RecorderState& state) {
    using Awaits = RecorderState::AnalysisAwaits;
    if (state.analysis == RecorderState::Analysis::interrupted) {
        return Awaits::modelRestart;
    }
    if (state.analysis != RecorderState::Analysis::unavailable || !state.analysisLacks) {
        return std::nullopt;
    }
    switch (*state.analysisLacks) {
        case RecorderState::Lack::runtimeFiles:
            return facts.buildHasNoRuntimeFiles ? Awaits::buildRuntimeFiles : Awaits::runtimeFiles;
        case RecorderState::Lack::pythonEnvironment:
            return Awaits::pythonRepair;
        case RecorderState::Lack::model:
            return Awaits::fittingModel;
    }
    return std::nullopt;
}

void deriveAnalysis(const RecorderFacts& facts, RecorderState& state) {
    deriveAnalysisPhase(facts, state);
    state.analysisAwaits = whatAnalysisAwaits(facts, state);
    // A failed repair may be tried again while analysis does not run, unless what it lacks is
    // something no repair of Python brings (the runtime files, a model that fits).
    const bool lacksMore =
        state.analysisLacks && *state.analysisLacks != RecorderState::Lack::pythonEnvironment;
    if (facts.pythonRepairFailed && !facts.repairingPython &&
        state.analysis != RecorderState::Analysis::ready && !lacksMore) {
        state.repairHelps = true;
    }
}

}  // namespace

std::string_view statusFileKey(NotRecordingReason reason) {
    switch (reason) {
        case NotRecordingReason::user:
            return "user";
        case NotRecordingReason::screenLock:
            return "screenLock";
        case NotRecordingReason::sleep:
            return "sleep";
        case NotRecordingReason::noAccess:
            return "noAccess";
        case NotRecordingReason::streamLost:
            return "streamLost";
        case NotRecordingReason::noDisplay:
            return "noDisplay";
        case NotRecordingReason::diskFull:
            return "diskFull";
        case NotRecordingReason::backpressure:
            return "backpressure";
    }
    return "noDisplay";
}

bool RecorderState::holds(NotRecordingReason reason) const {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

std::optional<NotRecordingReason> RecorderState::reason() const {
    if (capture == Capture::recording || reasons.empty()) {
        return std::nullopt;
    }
    return reasons.front();
}

RecorderState recorderState(const RecorderFacts& facts) {
    RecorderState state;
    deriveCapture(facts, state);
    deriveAnalysis(facts, state);
    return state;
}

statusfiles::PipelineSnapshot::CaptureSnapshot captureSection(const RecorderState& state) {
    if (state.capture == RecorderState::Capture::recording) {
        statusfiles::PipelineSnapshot::CaptureSnapshot section{"running", std::nullopt, {}};
        section.monitorsNotRecorded = state.monitorsNotRecorded;
        return section;
    }
    // Starting or stopped with no other reason: no display is being recorded.
    std::vector<NotRecordingReason> reasons = state.reasons;
    if (reasons.empty()) {
        reasons.push_back(NotRecordingReason::noDisplay);
    }
    statusfiles::PipelineSnapshot::CaptureSnapshot section{
        "paused", std::string(statusFileKey(reasons.front())), {}};
    for (const NotRecordingReason reason : reasons) {
        section.reasons.emplace_back(statusFileKey(reason));
    }
    if (state.diskRoom) {
        section.diskFreeBytes = state.diskRoom->freeBytes;
        section.diskNeededBytes = state.diskRoom->neededBytes;
    }
    if (state.streamRemedy) {
        section.remedy = state.streamRemedy->command;
        section.remedyWhy = state.streamRemedy->why;
    }
    if (state.holds(NotRecordingReason::backpressure)) {
        section.analysisCannotRunUntil = analysisCannotRunUntil(state);
    }
    return section;
}

std::optional<std::string> analysisCannotRunUntil(const RecorderState& state) {
    if (!state.analysisAwaits) {
        return std::nullopt;
    }
    switch (*state.analysisAwaits) {
        case RecorderState::AnalysisAwaits::buildRuntimeFiles:
            return "this build has its runtime files: quit Orvalen, then run scripts/run again when you are "
                   "online";
        case RecorderState::AnalysisAwaits::runtimeFiles:
            return "its runtime files are downloaded: quit Orvalen and start it again once they can be "
                   "reached";
        case RecorderState::AnalysisAwaits::pythonRepair:
            return "its Python environment is repaired: choose Repair Python on Health";
        case RecorderState::AnalysisAwaits::fittingModel:
            return "a vision-language model fits this computer: none of the runtime files' models does";
        case RecorderState::AnalysisAwaits::modelRestart:
            return "the analysis model runs again; Orvalen restarts it by itself";
    }
    return std::nullopt;
}

std::optional<std::string> analysisUnavailableReason(const RecorderState& state) {
    if (state.analysis != RecorderState::Analysis::unavailable) {
        return std::nullopt;
    }
    return state.analysisDetail;
}

std::optional<std::string> analysisReasonBeyondRepair(const RecorderState& state) {
    return state.repairHelps ? std::nullopt : analysisUnavailableReason(state);
}

}  // namespace orvalen::status
