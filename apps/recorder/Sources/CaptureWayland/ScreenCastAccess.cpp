// ScreenCastAccess.cpp: one portal session at a time, its streams, the token it leaves, and the
// tries that bring a missing screen cast back.
#include "ScreenCastAccess.h"

#include <Foundation/Log.h>
#include <Platform/DisplayIdentity.h>
#include <CaptureWayland/PipeWireClients.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvalen::platform {
namespace {

using capture::CaptureError;
using capture::CaptureInterrupted;

std::string describe(const PortalHandshake& handshake) {
    return handshake.detail.empty() ? std::string("no reason given") : handshake.detail;
}

std::chrono::milliseconds inMilliseconds(Clock::Duration delay) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(delay);
}

// The portal back ends that connect to PipeWire when they start, hold that connection while they
// run, and make no new one when PipeWire restarts: one that PipeWire does not list cannot start a
// screen cast, and only its restart helps. One that served the screen cast and runs no more, where
// the bus starts nothing for its name, comes back only when the person starts it.
struct BackEndHoldingPipeWire {
    const char* busName;
    const char* program;
    const char* restart;      // the command that restarts it, as its own service
    const char* installedAt;  // its program where its package puts it
};
constexpr BackEndHoldingPipeWire kBackEndsHoldingPipeWire[] = {
    {"org.freedesktop.impl.portal.desktop.wlr", "xdg-desktop-portal-wlr",
     "systemctl --user restart xdg-desktop-portal-wlr", "/usr/libexec/xdg-desktop-portal-wlr"},
};
// How long PipeWire may take to list its clients; a silent one tells nothing.
constexpr std::chrono::milliseconds kClientListingDeadline{1000};

capture::ScreenRemedy cutOffRemedy(const BackEndHoldingPipeWire& backEnd) {
    return {std::string("The desktop portal's back end, ") + backEnd.program +
                ", lost its connection to PipeWire when PipeWire restarted and does not connect again by "
                "itself, so no screen cast can start.",
            backEnd.restart};
}

capture::ScreenRemedy notRunningRemedy(const BackEndHoldingPipeWire& backEnd, const std::string& start) {
    return {
        std::string("The desktop portal's back end, ") + backEnd.program +
            ", is not running, and nothing on this computer starts it again, so no screen cast can start.",
        start};
}

// Starts `program` in a session of its own: it runs on once the terminal it was started from closes.
std::string startCommand(const std::string& program) {
    return "setsid -f " + program;
}

// The program file `process` runs, or none where it cannot be read (another user's process).
std::optional<std::string> programOf(std::int64_t process) {
    std::error_code error;
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/exe", error);
    if (error || program.empty()) {
        return std::nullopt;
    }
    return program.string();
}

capture::ScreenRemedy unansweredRemedy(const BackEndHoldingPipeWire& backEnd) {
    return {std::string("The desktop portal has not answered since PipeWire came back: its back end, ") +
                backEnd.program +
                ", does not connect to a PipeWire that restarted by itself. If no dialog of your desktop is "
                "open, it needs a restart.",
            backEnd.restart};
}

}  // namespace

ScreenCastAccess::ScreenCastAccess(std::unique_ptr<ScreenCastPortal> portal, ScreenCastRestoreToken token,
                                   const Clock& clock)
    : portal_(std::move(portal)), token_(std::move(token)), retries_(clock) {
    portal_->setOnSessionClosed([this] {
        log("[ScreenCast] The desktop closed the screen cast session");
        sessionClosed_ = true;
    });
    portal_->setOnBackEndAppeared([this] {
        std::function<void()> announce;
        {
            std::lock_guard lock(mutex_);
            // A try now rather than after the back-off: the back end that was missing may be this one.
            if (!closing_ && retrying_ && !handshakeOpen_ && !running()) {
                scheduleTry(Clock::Duration::zero());
                announce = setRemedy(std::nullopt);  // a new back end: the try says what it needs
            }
        }
        if (announce) {
            announce();
        }
    });
}

ScreenCastAccess::~ScreenCastAccess() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        ++generation_;
    }
    portal_->setOnSessionClosed(nullptr);
    portal_->setOnBackEndAppeared(nullptr);
    // Ends the portal's thread: a handshake still open there ends too, and finds closing_ set.
    portal_.reset();
    std::lock_guard lock(mutex_);
    endStreams();
}

ScreenCastAccess::State ScreenCastAccess::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ScreenCastAccess::setOnStreamsChanged(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onStreamsChanged_ = std::move(callback);
}

std::optional<capture::ScreenRemedy> ScreenCastAccess::remedy() const {
    std::lock_guard lock(mutex_);
    return remedy_;
}

void ScreenCastAccess::setOnRemedyChanged(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onRemedyChanged_ = std::move(callback);
}

std::function<void()> ScreenCastAccess::setRemedy(std::optional<capture::ScreenRemedy> remedy) {
    if (remedy_ == remedy) {
        return nullptr;
    }
    remedy_ = std::move(remedy);
    return onRemedyChanged_;
}

std::vector<ScreenCastAccess::RunningBackEnd> ScreenCastAccess::runningBackEnds() {
    std::vector<RunningBackEnd> running;
    for (std::size_t i = 0; i < std::size(kBackEndsHoldingPipeWire); ++i) {
        if (const std::optional<std::int64_t> process =
                portal_->ownerProcess(kBackEndsHoldingPipeWire[i].busName)) {
            running.push_back(
                {i, *process, programOf(*process).value_or(kBackEndsHoldingPipeWire[i].installedAt)});
        }
    }
    return running;
}

std::optional<std::size_t> ScreenCastAccess::backEndCutOffFromPipeWire(
    const std::vector<RunningBackEnd>& running) {
    // One that is not running is started by the try, and connects to the PipeWire there is.
    for (const RunningBackEnd& backEnd : running) {
        const std::optional<std::set<std::int64_t>> clients = pipeWireClientProcesses(kClientListingDeadline);
        if (clients && !clients->contains(backEnd.process)) {
            return backEnd.index;
        }
    }
    return std::nullopt;
}

std::optional<ScreenCastAccess::RunningBackEnd> ScreenCastAccess::servingBackEndGone(
    const std::vector<RunningBackEnd>& serving, const std::vector<RunningBackEnd>& running) {
    for (const RunningBackEnd& backEnd : serving) {
        const bool runs = std::any_of(running.begin(), running.end(),
                                      [&](const RunningBackEnd& now) { return now.index == backEnd.index; });
        // One the bus starts for its name comes back with the try.
        if (!runs && !portal_->activatable(kBackEndsHoldingPipeWire[backEnd.index].busName)) {
            return backEnd;
        }
    }
    return std::nullopt;
}

bool ScreenCastAccess::running() const {
    return streams_ && !streams_->lostReason() && !sessionClosed_;
}

void ScreenCastAccess::endStreams() {
    if (streams_) {
        log("[ScreenCast] Screen cast ended after " + std::to_string(streams_->framesReceived()) +
            " frame(s) received");
    }
    streams_.reset();
    displays_.clear();
    nodes_.clear();
}

void ScreenCastAccess::logStep(const ScreenCastRetries::Step& step) {
    if (step.line) {
        log(*step.line);
    }
}

bool ScreenCastAccess::adopt(PortalHandshake handshake) {
    endStreams();
    sessionClosed_ = false;
    for (const PortalStream& stream : handshake.streams) {
        const std::string key = screenCastStreamKey(stream.connector, stream.id, stream.xPx, stream.yPx,
                                                    stream.widthPx, stream.heightPx);
        displays_.push_back(
            {displayIdForKey(key), key, stream.xPx, stream.yPx, stream.widthPx, stream.heightPx});
        nodes_.push_back(stream.pipeWireNode);
    }
    try {
        streams_ = std::make_unique<PipeWireScreenStreams>(handshake.pipeWireFd, nodes_, nullptr);
    } catch (const CaptureError& error) {
        log(std::string("[ScreenCast] ") + error.what());
        endStreams();
        return false;
    }
    // Each grant's token replaces the last; a portal that gave none will not remember this grant,
    // and an older token would only stand for a grant it no longer has.
    if (handshake.restoreToken) {
        token_.store(*handshake.restoreToken);
    } else {
        token_.forget();
    }
    state_ = State::granted;
    log("[ScreenCast] Screen cast running: " + std::to_string(displays_.size()) +
        " monitor(s), portal version " + std::to_string(handshake.portalVersion) +
        (handshake.restoreToken ? ", restore token kept" : ", no restore token"));
    return true;
}

void ScreenCastAccess::beginRetrying(const std::string& reason) {
    retrying_ = true;
    triedInThisRetrying_ = false;
    endStreams();
    logStep(retries_.lost(reason));
    scheduleTry(Clock::Duration::zero());
}

void ScreenCastAccess::scheduleTry(Clock::Duration delay) {
    const unsigned generation = ++generation_;
    portal_->runAfter(inMilliseconds(delay), [this, generation] { tryNow(generation); });
}

void ScreenCastAccess::tryNow(unsigned generation) {
    std::unique_lock lock(mutex_);
    const auto stillWanted = [&] {
        return !closing_ && generation == generation_ && retrying_ && !handshakeOpen_ && !running();
    };
    if (!stillWanted()) {
        return;
    }
    lock.unlock();
    const bool pipeWireAnswers = PipeWireScreenStreams::daemonAnswers();
    lock.lock();
    if (!stillWanted()) {
        return;
    }
    if (!pipeWireAnswers) {
        const ScreenCastRetries::Step step = retries_.pipeWireSilent();
        logStep(step);
        scheduleTry(*step.nextTry);
        ++triesEndedCount_;
        triesEnded_.notify_all();
        return;
    }
    if (const Clock::Duration pause = retries_.pipeWireAnswered(); pause > Clock::Duration::zero()) {
        scheduleTry(pause);
        return;
    }
    // A back end cut off from PipeWire would take the try, spend the kept token and never start the
    // screen cast: the token waits for one that has PipeWire (a new one is tried at once). One that
    // served the screen cast and has gone, with nothing to start it, cannot be reached by the portal:
    // once it has been gone for longer than a desktop's own restart of it takes, the token waits for
    // it to start. The portal stays while this runs on its thread: closing it
    // waits for its thread.
    const std::vector<RunningBackEnd> serving = servingBackEnds_;
    lock.unlock();
    const std::vector<RunningBackEnd> running = runningBackEnds();
    const std::optional<std::size_t> cutOff = backEndCutOffFromPipeWire(running);
    const std::optional<RunningBackEnd> gone = cutOff ? std::nullopt : servingBackEndGone(serving, running);
    lock.lock();
    if (!stillWanted()) {
        return;
    }
    if (cutOff) {
        const BackEndHoldingPipeWire& backEnd = kBackEndsHoldingPipeWire[*cutOff];
        waitForBackEnd(lock, retries_.backEndWithoutPipeWire(backEnd.program, backEnd.restart),
                       cutOffRemedy(backEnd));
        return;
    }
    if (gone) {
        const BackEndHoldingPipeWire& backEnd = kBackEndsHoldingPipeWire[gone->index];
        const std::string start = startCommand(gone->program);
        if (const auto step = retries_.backEndNotRunning(backEnd.program, backEnd.busName, start)) {
            waitForBackEnd(lock, *step, notRunningRemedy(backEnd, start));
            return;
        }
    } else {
        retries_.backEndRuns();
    }
    runningAtTry_ = running;
    startHandshake(lock);
}

void ScreenCastAccess::waitForBackEnd(std::unique_lock<std::mutex>& lock, const ScreenCastRetries::Step& step,
                                      capture::ScreenRemedy remedy) {
    logStep(step);
    const std::function<void()> announce = setRemedy(std::move(remedy));
    scheduleTry(*step.nextTry);
    ++triesEndedCount_;
    triesEnded_.notify_all();
    lock.unlock();
    if (announce) {
        announce();
    }
}

void ScreenCastAccess::startHandshake(std::unique_lock<std::mutex>& lock) {
    (void)lock;  // held: what it guards is changed here
    const std::optional<std::string> token = token_.load();
    handshakeOpen_ = true;
    const unsigned number = ++handshakeNumber_;
    if (state_ != State::asking && token && !triedInThisRetrying_) {
        log("[ScreenCast] Restoring the screen cast from the kept token");
    }
    triedInThisRetrying_ = true;
    endStreams();
    portal_->start(token, kRequestDeadline, [this, withToken = token.has_value()](PortalHandshake handshake) {
        handshakeEnded(std::move(handshake), withToken);
    });
    portal_->runAfter(kRestoreWait, [this, number] { noAnswerYet(number); });
}

void ScreenCastAccess::noAnswerYet(unsigned handshakeNumber) {
    const auto stillOpen = [&] { return !closing_ && handshakeOpen_ && handshakeNumber == handshakeNumber_; };
    {
        // Checked before the portal is asked anything: once closing, it may be going away.
        std::lock_guard lock(mutex_);
        if (!stillOpen()) {
            return;
        }
    }
    // After PipeWire came back, a try that goes unanswered is likelier a back end left without it
    // than a dialog: where such a back end runs, the person is told what to do if none is open.
    std::optional<std::size_t> runningBackEnd;
    for (std::size_t i = 0; i < std::size(kBackEndsHoldingPipeWire); ++i) {
        if (portal_->ownerProcess(kBackEndsHoldingPipeWire[i].busName)) {
            runningBackEnd = i;
        }
    }
    std::function<void()> announce;
    {
        std::lock_guard lock(mutex_);
        if (!stillOpen()) {
            return;
        }
        state_ = State::asking;
        if (runningBackEnd && retries_.pipeWireWasSilent()) {
            const BackEndHoldingPipeWire& backEnd = kBackEndsHoldingPipeWire[*runningBackEnd];
            logStep(retries_.noAnswerYet(std::string(backEnd.restart)));
            announce = setRemedy(unansweredRemedy(backEnd));
        } else {
            logStep(retries_.noAnswerYet());
        }
    }
    if (announce) {
        announce();
    }
}

void ScreenCastAccess::handshakeEnded(PortalHandshake handshake, bool withToken) {
    std::function<void()> announce;
    std::function<void()> announceRemedy;
    {
        std::lock_guard lock(mutex_);
        handshakeOpen_ = false;
        ++triesEndedCount_;
        triesEnded_.notify_all();
        if (closing_) {
            if (handshake.pipeWireFd >= 0) {
                ::close(handshake.pipeWireFd);
            }
            return;
        }
        const bool started = handshake.outcome == PortalHandshake::Outcome::started;
        const bool cancelled =
            handshake.outcome == PortalHandshake::Outcome::refused && handshake.response == 1;
        if (std::exchange(choosing_, false)) {
            if (started && adopt(std::move(handshake))) {
                announce = onStreamsChanged_;
            } else {
                // The monitors chosen before are still recorded: a cancel changes nothing.
                state_ = running() ? State::granted : State::notAsked;
                log("[ScreenCast] The monitors recorded stay as they were (" +
                    (cancelled ? std::string("the dialog was cancelled")
                     : started ? std::string("the new streams could not be used")
                               : describe(handshake)) +
                    ")");
            }
        } else if (started && adopt(std::move(handshake))) {
            retrying_ = false;
            // The back ends that ran when this try started serve the screen cast now.
            if (!runningAtTry_.empty()) {
                servingBackEnds_ = std::move(runningAtTry_);
            }
            runningAtTry_.clear();
            if (const std::optional<std::string> line = retries_.running()) {
                log(*line);
            }
            announce = std::exchange(grantAwaited_, false) ? onGranted_ : onStreamsChanged_;
        } else if (cancelled) {
            log("[ScreenCast] Screen capture access was cancelled (response 1)");
            state_ = State::refused;
            retrying_ = false;
        } else if (handshake.outcome == PortalHandshake::Outcome::failed && handshake.timedOut &&
                   retries_.inOutage()) {
            // A back end that took the try and never answered (one left without PipeWire) is the
            // likelier cause than a dialog left alone: the next try comes when a back end starts anew.
            log("[ScreenCast] The portal did not answer for " + std::to_string(kRequestDeadline.count()) +
                " minutes; trying again once a portal back end starts anew");
            state_ = State::notAsked;
        } else if (handshake.outcome == PortalHandshake::Outcome::failed && handshake.timedOut) {
            log("[ScreenCast] The portal's dialog had no answer for " +
                std::to_string(kRequestDeadline.count()) +
                " minutes; it is closed, and asking again shows it once more");
            state_ = State::notAsked;
            retrying_ = false;
        } else if (handshake.tokenRejected && withToken) {
            // A token the portal refuses (not one it gave: the file changed by hand) would make
            // every try fail: the next asks without it.
            log("[ScreenCast] The portal rejected the kept token (" + describe(handshake) +
                "); asking without it");
            token_.forget();
            scheduleTry(Clock::Duration::zero());
        } else {
            // Refused or ended "some other way" (response 2) by a portal whose back end or PipeWire
            // is not there yet, no reply, or streams that could not be used: not the person's answer.
            if (state_ == State::asking) {
                state_ = State::notAsked;
            }
            const ScreenCastRetries::Step step =
                retries_.tryFailed(started ? "its streams could not be used" : describe(handshake));
            logStep(step);
            scheduleTry(*step.nextTry);
        }
        // Back, or the person's answer: nothing is asked of the person any more.
        if (running() || state_ == State::refused) {
            announceRemedy = setRemedy(std::nullopt);
        }
    }
    if (announce) {
        announce();
    }
    if (announceRemedy) {
        announceRemedy();
    }
}

bool ScreenCastAccess::restore() {
    std::unique_lock lock(mutex_);
    if (running()) {
        return true;
    }
    if (closing_ || state_ == State::refused) {
        return false;
    }
    if (retrying_ || handshakeOpen_) {
        grantAwaited_ = true;  // the caller takes access as missing: the try under way announces it
        return false;
    }
    if (!token_.load()) {
        return false;
    }
    retrying_ = true;
    triedInThisRetrying_ = false;
    const unsigned triesBefore = triesEndedCount_;
    scheduleTry(Clock::Duration::zero());
    triesEnded_.wait_for(lock, kRestoreWait, [&] { return triesEndedCount_ != triesBefore || closing_; });
    if (running()) {
        return true;
    }
    grantAwaited_ = true;
    if (handshakeOpen_) {
        // Its dialog may be up: it stays, and nothing else asks while it does.
        state_ = State::asking;
        logStep(retries_.noAnswerYet());
    }
    return false;
}

void ScreenCastAccess::request(std::function<void()> onGranted) {
    std::function<void()> announce;
    {
        std::lock_guard lock(mutex_);
        if (onGranted) {
            onGranted_ = std::move(onGranted);
        }
        if (closing_) {
            return;
        }
        if (running()) {
            announce = onGranted_;
        } else {
            grantAwaited_ = true;
            // A request while one is open is answered by that one's dialog.
            if (!handshakeOpen_) {
                state_ = State::asking;
                retrying_ = true;
                triedInThisRetrying_ = true;
                log("[ScreenCast] Asking for screen capture access through the desktop portal");
                scheduleTry(Clock::Duration::zero());
            }
        }
    }
    if (announce) {
        announce();
    }
}

void ScreenCastAccess::chooseMonitors() {
    std::unique_lock lock(mutex_);
    if (closing_ || handshakeOpen_) {
        return;
    }
    if (!running()) {
        // Nothing recorded to keep meanwhile: an ordinary request.
        lock.unlock();
        request(nullptr);
        return;
    }
    handshakeOpen_ = true;
    choosing_ = true;
    state_ = State::asking;
    ++handshakeNumber_;
    log("[ScreenCast] Asking which monitors to record, through the desktop portal");
    portal_->start(
        std::nullopt, kRequestDeadline,
        [this](PortalHandshake handshake) { handshakeEnded(std::move(handshake), false); },
        ScreenCastPortal::Running::keptUntilStarted);
}

void ScreenCastAccess::endSession() {
    std::function<void()> announceRemedy;
    bool requestOpen = false;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        retrying_ = false;
        endStreams();
        announceRemedy = setRemedy(std::nullopt);
        requestOpen = handshakeOpen_;  // its dialog may be up: the person's answer is still taken
        if (!requestOpen) {
            state_ = State::notAsked;
        }
    }
    if (announceRemedy) {
        announceRemedy();
    }
    if (!requestOpen) {
        portal_->close();
    }
}

std::string ScreenCastAccess::unavailableReason() const {
    if (state_ == State::refused) {
        return "Wayland capture: screen capture access was refused";
    }
    if (handshakeOpen_ && state_ == State::asking) {
        return "Wayland capture: waiting for the answer in the portal's dialog";
    }
    if (retrying_) {
        return "Wayland capture: the screen cast is being restored";
    }
    return "Wayland capture: no screen cast (screen capture access not granted)";
}

std::vector<capture::DisplayInfo> ScreenCastAccess::displays() {
    std::lock_guard lock(mutex_);
    if (running()) {
        return displays_;
    }
    if (!closing_ && state_ != State::refused && !retrying_ && !handshakeOpen_ &&
        (streams_ || token_.load())) {
        std::string reason = "no screen cast";
        if (streams_ && streams_->lostReason()) {
            reason = *streams_->lostReason();
        } else if (sessionClosed_) {
            reason = "the desktop closed the screen cast session";
        }
        beginRetrying(reason);
    }
    throw CaptureInterrupted(unavailableReason());
}

std::optional<capture::BgraImage> ScreenCastAccess::takeFrame(capture::DisplayId display) {
    std::lock_guard lock(mutex_);
    if (!streams_) {
        throw CaptureError("Wayland capture: the screen cast is not running");
    }
    if (sessionClosed_) {
        throw CaptureError("Wayland capture: the desktop closed the screen cast session");
    }
    for (std::size_t i = 0; i < displays_.size(); ++i) {
        if (displays_[i].id == display) {
            return streams_->takeFrame(nodes_[i]);
        }
    }
    return std::nullopt;  // a monitor of an earlier session: gone, as an unplugged one is
}

}  // namespace orvalen::platform
