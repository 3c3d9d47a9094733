// ScreenCastRetries.h: when a lost screen cast (or one not granted yet) is tried again, and which
// moments of the outage the log tells. The screen cast is tried again for as long as it is missing:
// soon at first, then less and less often, settling at one try every 30 s; a look at PipeWire alone
// (no portal call, so no restore token is spent on a portal that cannot use it) every 2 s while
// PipeWire does not answer, and a first try 3 s after it answers again, giving the desktop's
// services that use it (the portal's back end) time to come back with it. The log has a line when
// an outage starts, one whenever the way of retrying changes (waiting for PipeWire, for the portal,
// for a portal back end connected to PipeWire, for the person's answer in the portal's dialog), and
// one when the screen cast is back: never one per try.
//
// Plain bookkeeping, no threads: the caller keeps it under its own lock and runs the tries.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <chrono>
#include <optional>
#include <string>

namespace orvalen::platform {

class ScreenCastRetries {
public:
    using Duration = Clock::Duration;

    // What the retrying waits for.
    enum class Wait {
        pipeWire,     // PipeWire does not answer
        portal,       // the portal or its back end cannot restore the screen cast yet
        backEnd,      // the portal's back end holds no PipeWire connection: a restart of it is needed
        backEndGone,  // the portal's back end does not run, and nothing starts it: a start is needed
        answer,       // a request is open without an answer: the portal may show its dialog
    };
    struct Step {
        std::optional<Duration> nextTry;  // when to try again; none: wait for an answer
        std::optional<std::string> line;  // for the log, when the way of retrying changed
    };

    static constexpr std::chrono::seconds kFirstDelay{1};
    static constexpr std::chrono::seconds kSlowestDelay{30};
    static constexpr std::chrono::seconds kPipeWireLook{2};
    static constexpr std::chrono::seconds kAfterPipeWireReturned{3};
    static constexpr std::chrono::seconds kBackEndGoneAfter{10};

    explicit ScreenCastRetries(const Clock& clock) : clock_(clock) {}

    // An outage starts: the streams were lost because of `reason`. The first try comes at once.
    Step lost(const std::string& reason);
    bool inOutage() const { return outageStart_.has_value(); }

    // PipeWire did not answer a look: look again in kPipeWireLook.
    Step pipeWireSilent();
    // PipeWire answered a look: after it had been silent the try waits kAfterPipeWireReturned,
    // otherwise it goes ahead now (a zero delay).
    Duration pipeWireAnswered();
    // The portal could not restore the screen cast (`detail` says how): the next try after the
    // back-off.
    Step tryFailed(const std::string& detail);
    // The portal's back end `program` holds no connection to PipeWire (it lost the one it had when
    // PipeWire restarted): nothing is asked of the portal, and the back end is looked at again after
    // the back-off, unless a back end starts anew first. The line says to run `restart`.
    Step backEndWithoutPipeWire(const std::string& program, const std::string& restart);
    // The portal's back end `program`, which served the screen cast, does not run, and the bus starts
    // nothing for its name `busName`. Until it has been missing for kBackEndGoneAfter, none: the
    // tries go on (a desktop that restarts its back end, or its compositor and the back end with it,
    // has it back by then). From then on nothing is asked of the portal, which cannot reach it, and
    // the back end is looked for again after the back-off, unless one starts first. The line says to
    // run `start`.
    std::optional<Step> backEndNotRunning(const std::string& program, const std::string& busName,
                                          const std::string& start);
    // The back end that served the screen cast runs (again), or the bus starts it with the try.
    void backEndRuns() { backEndMissingSince_.reset(); }
    // A try has waited for an answer longer than a silent restore takes. With `restart`, the line
    // says what to run where the back end may have lost PipeWire (no dialog being open).
    Step noAnswerYet(const std::optional<std::string>& restart = std::nullopt);
    // Whether PipeWire was silent at some time in this outage: it came back since.
    bool pipeWireWasSilent() const { return pipeWireWasSilent_; }
    // Streams run. Returns the line that says the outage is over, when there was one.
    std::optional<std::string> running();

private:
    std::optional<std::string> enter(Wait wait, std::string line);

    const Clock& clock_;
    std::optional<Clock::TimePoint> outageStart_;
    std::optional<Wait> waitingFor_;
    bool pipeWireReturned_ =
        false;  // waited for PipeWire, which answers again: the pause before a try is spent
    Duration nextDelay_ = kFirstDelay;
    bool pipeWireWasSilent_ = false;
    std::optional<Clock::TimePoint> backEndMissingSince_;  // the first look that found it gone
};

}  // namespace orvalen::platform
