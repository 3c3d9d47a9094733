// ScreenCastAccess.h: the recorder's screen cast on Wayland, shared by the capture and the
// permission adapters: the portal session, its PipeWire streams, the restore token and the state of
// the person's answer. The first request shows the portal's dialog (a person may take minutes);
// later sessions are restored from the kept token without a dialog where the portal allows it.
//
// A screen cast that was lost (a monitor added or removed, the compositor, PipeWire or the portal's
// back end restarted, the session closed by the desktop) is restored for as long as it is missing,
// on ScreenCastRetries' pace: never while PipeWire does not answer (a try would spend the token on
// a portal that cannot use it), nor while the portal's back end holds no connection to PipeWire
// (xdg-desktop-portal-wlr 0.7 does not connect to a PipeWire that restarted: a try would spend the
// token on it, and wait for a dialog that never opens), and at once when a portal back end appears.
// Nor while the back end that served the screen cast does not run and the bus starts nothing for its
// name (a back end the session started itself, then killed): the portal cannot reach it. Where the
// screen cast does not come back by itself, remedy() says what the person must do: restart that back
// end (also where a try after PipeWire came back goes unanswered, which a back end left without
// PipeWire does), or start the one that is not running. A try the portal
// answers with "refused" or "some other way" (response 2: its back end went away) is tried again;
// only a dialog the person cancelled (response 1) is their answer, and stops the retrying until the
// next request. A try is not cut off while it waits (up to kRequestDeadline): the portal may be
// showing its dialog (the token was spent, or names a monitor that is gone), which stays until the
// person answers, and there is never a second request while one is open. A try of an outage that
// the portal never answers at all is tried again once a portal back end starts anew.
//
// Any thread. The portal's thread runs the tries and their outcomes; restore() blocks its caller
// for at most kRestoreWait.
#pragma once

#include <Capture/BgraImage.h>
#include <Capture/ScreenCapture.port.h>
#include <CaptureWayland/PipeWireScreenStreams.h>
#include <CaptureWayland/ScreenCastPortal.h>
#include <CaptureWayland/ScreenCastRestoreToken.h>
#include <CaptureWayland/ScreenCastRetries.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::platform {

class ScreenCastAccess {
public:
    enum class State {
        notAsked,  // no session yet in this run, or the last request went unanswered
        asking,    // a request is open: the portal's dialog may be up
        granted,   // streams run, or ran until they were lost
        refused,   // the person cancelled the portal's dialog
    };
    // How long a silent restore may take; a try not answered by then may be showing the dialog.
    static constexpr std::chrono::seconds kRestoreWait{10};
    // How long a request waits for the person's answer before it is closed.
    static constexpr std::chrono::minutes kRequestDeadline{10};

    ScreenCastAccess(std::unique_ptr<ScreenCastPortal> portal, ScreenCastRestoreToken token,
                     const Clock& clock = systemClock());
    ~ScreenCastAccess();
    ScreenCastAccess(const ScreenCastAccess&) = delete;
    ScreenCastAccess& operator=(const ScreenCastAccess&) = delete;

    State state() const;
    // Whether streams run now. With a kept token, nothing under way and no refusal in this run,
    // first tries to restore them and waits for the try up to kRestoreWait; a try still open then
    // goes on (the portal may be asking), and its grant is announced like a request's. Never asks
    // without a token.
    bool restore();
    // Asks through the portal (with the kept token, if any), in the background; `onGranted` (the
    // latest given, also to a request made while one is open) runs on the portal's thread when
    // streams run. A request while another is open shows no second dialog.
    void request(std::function<void()> onGranted);
    // Ends the session and the retrying; the kept token stays for the next request or restore. An
    // open request stays: its dialog may be up.
    void endSession();
    // Asks in the portal's dialog which monitors to record (as many as the portal lets the person
    // select), without the kept token, so that the dialog shows. The running streams go on until
    // the new ones start, and stay when the dialog is cancelled. Nothing happens while a request is
    // open; without running streams it is a request(). The new streams are announced like streams
    // back after an outage.
    void chooseMonitors();
    // Called on the portal's thread when streams run again after they were lost or missing, unless
    // a request or restore awaits them (its grant is announced instead): the displays changed.
    void setOnStreamsChanged(std::function<void()> callback);
    // What the person must do for the screen cast to come back, while it does not come back by
    // itself; none otherwise.
    std::optional<capture::ScreenRemedy> remedy() const;
    // Called on the portal's thread when remedy() changes.
    void setOnRemedyChanged(std::function<void()> callback);

    // The monitors the running streams show. Throws capture::CaptureInterrupted when there are
    // none: they are being restored (lost ones are restored from now on) or asked for, or the person
    // refused; setOnStreamsChanged's callback or the grant says when they are back.
    std::vector<capture::DisplayInfo> displays();
    // The display's newest frame since the last take. Throws capture::CaptureError once the
    // streams are lost.
    std::optional<capture::BgraImage> takeFrame(capture::DisplayId display);

private:
    bool running() const;                                            // mutex_ held
    void beginRetrying(const std::string& reason);                   // mutex_ held
    void scheduleTry(Clock::Duration delay);                         // mutex_ held
    void tryNow(unsigned generation);                                // portal's thread
    void startHandshake(std::unique_lock<std::mutex>& lock);         // portal's thread, mutex_ held
    void handshakeEnded(PortalHandshake handshake, bool withToken);  // portal's thread
    void noAnswerYet(unsigned handshakeNumber);                      // portal's thread
    bool adopt(PortalHandshake handshake);                           // mutex_ held
    void endStreams();                                               // mutex_ held
    void logStep(const ScreenCastRetries::Step& step);               // mutex_ held
    std::string unavailableReason() const;                           // mutex_ held
    // A portal back end of the ones that hold a PipeWire connection while they run, running now.
    struct RunningBackEnd {
        std::size_t index = 0;     // among those back ends
        std::int64_t process = 0;  // the process that owns its bus name
        std::string program;       // the program file it runs
    };
    std::vector<RunningBackEnd> runningBackEnds();  // portal's thread, mutex_ not held
    // The one of `running` that is not among PipeWire's clients; none when every one is, or it cannot
    // be told.
    std::optional<std::size_t> backEndCutOffFromPipeWire(
        const std::vector<RunningBackEnd>& running);  // portal's thread, mutex_ not held
    // The one of `serving` that is not `running` and that the bus starts nothing for; none when each
    // runs or comes with the try.
    std::optional<RunningBackEnd> servingBackEndGone(
        const std::vector<RunningBackEnd>& serving,
        const std::vector<RunningBackEnd>& running);  // portal's thread, mutex_ not held
    // Logs `step`, sets `remedy` and looks again at the step's time, without a try; releases the lock.
    void waitForBackEnd(std::unique_lock<std::mutex>& lock, const ScreenCastRetries::Step& step,
                        capture::ScreenRemedy remedy);  // portal's thread, mutex_ held
    // Sets remedy_; returns the callback to call, once the mutex is released, when it changed.
    std::function<void()> setRemedy(std::optional<capture::ScreenRemedy> remedy);  // mutex_ held

    std::unique_ptr<ScreenCastPortal> portal_;
    const ScreenCastRestoreToken token_;
    mutable std::mutex mutex_;
    std::condition_variable triesEnded_;              // with mutex_: a try ended
    State state_ = State::notAsked;                   // guarded by mutex_
    std::unique_ptr<PipeWireScreenStreams> streams_;  // guarded by mutex_
    std::vector<capture::DisplayInfo> displays_;      // guarded by mutex_
    std::vector<std::uint32_t> nodes_;                // guarded by mutex_: displays_[i] is nodes_[i]
    ScreenCastRetries retries_;                       // guarded by mutex_
    bool retrying_ = false;                           // guarded by mutex_: streams wanted until they run
    bool handshakeOpen_ = false;                      // guarded by mutex_
    bool choosing_ = false;                           // guarded by mutex_: the open one chooses monitors
    bool triedInThisRetrying_ = false;                // guarded by mutex_: "Restoring …" said once
    bool grantAwaited_ = false;                       // guarded by mutex_: a request or restore waits
    bool closing_ = false;                            // guarded by mutex_
    unsigned generation_ = 0;                      // guarded by mutex_: a scheduled try of another is dropped
    unsigned handshakeNumber_ = 0;                 // guarded by mutex_
    unsigned triesEndedCount_ = 0;                 // guarded by mutex_
    std::function<void()> onGranted_;              // guarded by mutex_
    std::function<void()> onStreamsChanged_;       // guarded by mutex_
    std::optional<capture::ScreenRemedy> remedy_;  // guarded by mutex_
    std::vector<RunningBackEnd>
        servingBackEnds_;                       // guarded by mutex_: those running when the cast last started
    std::vector<RunningBackEnd> runningAtTry_;  // guarded by mutex_: those running when the open try started
    std::function<void()> onRemedyChanged_;     // guarded by mutex_
    // Set on the portal's thread without the mutex: the portal's callbacks run there.
    std::atomic<bool> sessionClosed_{false};
};

}  // namespace orvalen::platform
