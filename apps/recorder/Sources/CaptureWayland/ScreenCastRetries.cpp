// ScreenCastRetries.cpp: a doubling back-off, what the retrying waits for, and the outage's start.
#include "ScreenCastRetries.h"

#include <algorithm>

namespace orvalen::platform {

ScreenCastRetries::Step ScreenCastRetries::lost(const std::string& reason) {
    (void)reason;  // the streams' own line says why
    if (!outageStart_) {
        outageStart_ = clock_.now();
    }
    nextDelay_ = kFirstDelay;
    return {Duration::zero(), std::nullopt};
}

ScreenCastRetries::Step ScreenCastRetries::pipeWireSilent() {
    pipeWireWasSilent_ = true;
    return {kPipeWireLook,
            enter(Wait::pipeWire, "[ScreenCast] PipeWire does not answer; looking again every " +
                                      std::to_string(kPipeWireLook.count()) +
                                      " s, and restoring the screen cast once it is back")};
}

ScreenCastRetries::Duration ScreenCastRetries::pipeWireAnswered() {
    if (waitingFor_ == Wait::pipeWire && !pipeWireReturned_) {
        pipeWireReturned_ = true;
        nextDelay_ = kFirstDelay;
        return kAfterPipeWireReturned;
    }
    return Duration::zero();
}

ScreenCastRetries::Step ScreenCastRetries::tryFailed(const std::string& detail) {
    const Duration delay = nextDelay_;
    nextDelay_ = std::min<Duration>(nextDelay_ * 2, kSlowestDelay);
    return {delay, enter(Wait::portal, "[ScreenCast] The portal cannot start the screen cast yet (" + detail +
                                           "); trying again, less and less often, at least every " +
                                           std::to_string(kSlowestDelay.count()) + " s")};
}

ScreenCastRetries::Step ScreenCastRetries::backEndWithoutPipeWire(const std::string& program,
                                                                  const std::string& restart) {
    const Duration delay = nextDelay_;
    nextDelay_ = std::min<Duration>(nextDelay_ * 2, kSlowestDelay);
    return {delay, enter(Wait::backEnd, "[ScreenCast] The portal's back end (" + program +
                                            ") is not connected to PipeWire: it does not connect to a "
                                            "PipeWire that restarted by itself, so no screen cast it starts "
                                            "can run. The kept token waits for a back end that is; restart "
                                            "it: " +
                                            restart)};
}

std::optional<ScreenCastRetries::Step> ScreenCastRetries::backEndNotRunning(const std::string& program,
                                                                            const std::string& busName,
                                                                            const std::string& start) {
    if (!backEndMissingSince_) {
        backEndMissingSince_ = clock_.now();
    }
    if (clock_.now() - *backEndMissingSince_ < kBackEndGoneAfter) {
        return std::nullopt;
    }
    const Duration delay = nextDelay_;
    nextDelay_ = std::min<Duration>(nextDelay_ * 2, kSlowestDelay);
    return Step{delay,
                enter(Wait::backEndGone, "[ScreenCast] The portal's back end (" + program +
                                             ") is not running, and nothing starts it again (no service on "
                                             "the session bus starts " +
                                             busName +
                                             "), so no screen cast can start. The kept token waits for it; "
                                             "start it: " +
                                             start)};
}

ScreenCastRetries::Step ScreenCastRetries::noAnswerYet(const std::optional<std::string>& restart) {
    if (restart) {
        return {std::nullopt,
                enter(Wait::answer,
                      "[ScreenCast] The portal has not answered since PipeWire came back. If no "
                      "dialog of your desktop is open, its back end lost PipeWire: restart it: " +
                          *restart)};
    }
    return {std::nullopt,
            enter(Wait::answer,
                  "[ScreenCast] The portal has not answered yet: it may be asking in its dialog. "
                  "Waiting for the answer, without a second request")};
}

std::optional<std::string> ScreenCastRetries::running() {
    waitingFor_.reset();
    pipeWireReturned_ = false;
    pipeWireWasSilent_ = false;
    backEndMissingSince_.reset();
    nextDelay_ = kFirstDelay;
    if (!outageStart_) {
        return std::nullopt;
    }
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *outageStart_);
    outageStart_.reset();
    return "[ScreenCast] Screen cast back after " + std::to_string(lasted.count()) + " s";
}

std::optional<std::string> ScreenCastRetries::enter(Wait wait, std::string line) {
    pipeWireReturned_ = false;
    if (waitingFor_ == wait) {
        return std::nullopt;
    }
    waitingFor_ = wait;
    return line;
}

}  // namespace orvalen::platform
