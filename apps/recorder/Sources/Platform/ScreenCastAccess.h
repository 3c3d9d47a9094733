// ScreenCastAccess.h: the recorder's screen cast on Wayland, shared by the capture and the
// permission adapters: the portal session, its PipeWire streams, the restore token and the state of
// the person's answer. The first request shows the portal's dialog and runs in the background (a
// person may take minutes); later sessions are restored from the kept token without a dialog where
// the portal allows it, also after the streams were lost (a monitor added or removed, the compositor
// or PipeWire restarted, the session closed by the desktop).
//
// Any thread. Restoring blocks the caller for at most kRestoreDeadline; the request never blocks.
#pragma once

#include <Capture/BgraImage.h>
#include <Capture/ScreenCapture.port.h>
#include <Platform/PipeWireScreenStreams.h>
#include <Platform/ScreenCastPortal.h>
#include <Platform/ScreenCastRestoreToken.h>

#include <atomic>
#include <chrono>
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
        notAsked,  // no session yet in this run
        asking,    // the portal's dialog is up
        granted,   // streams run, or ran until they were lost
        refused,   // the person cancelled or the portal refused
    };
    static constexpr std::chrono::seconds kRestoreDeadline{10};
    static constexpr std::chrono::minutes kRequestDeadline{10};

    ScreenCastAccess(std::unique_ptr<ScreenCastPortal> portal, ScreenCastRestoreToken token);
    ~ScreenCastAccess();
    ScreenCastAccess(const ScreenCastAccess&) = delete;
    ScreenCastAccess& operator=(const ScreenCastAccess&) = delete;

    State state() const;
    // Whether streams run now; with a kept token and no streams, first tries to restore them
    // (never when the person refused in this run). Never asks without a token; a portal that
    // answers a restore with its dialog (it outlasts the restore's deadline) gets a request of its
    // own, in the background, so that the dialog stays until the person answers.
    bool restore();
    // Asks through the portal (with the kept token, if any) in the background; `onGranted` (the
    // latest given, also to a request made while the dialog is up) runs on the portal's thread
    // when streams run. A request while one is up shows no second dialog.
    void request(std::function<void()> onGranted);
    // Ends the session; the kept token stays for the next request or restore.
    void endSession();

    // The monitors the running streams show, restoring the streams first when they were lost.
    // Throws capture::CaptureError when there are none and they cannot be restored.
    std::vector<capture::DisplayInfo> displays();
    // The display's newest frame since the last take. Throws capture::CaptureError once the
    // streams are lost.
    std::optional<capture::BgraImage> takeFrame(capture::DisplayId display);

private:
    void ask(const std::optional<std::string>& token);  // state_ is asking
    bool adopt(PortalHandshake handshake);  // mutex_ held
    void endStreams();                      // mutex_ held

    std::unique_ptr<ScreenCastPortal> portal_;
    const ScreenCastRestoreToken token_;
    mutable std::mutex mutex_;
    State state_ = State::notAsked;                   // guarded by mutex_
    std::unique_ptr<PipeWireScreenStreams> streams_;  // guarded by mutex_
    std::vector<capture::DisplayInfo> displays_;      // guarded by mutex_
    std::vector<std::uint32_t> nodes_;                // guarded by mutex_: displays_[i] is nodes_[i]
    std::function<void()> onGranted_;                 // guarded by mutex_
    // Set on the portal's thread without the mutex: a handshake waited for under it runs there.
    std::atomic<bool> sessionClosed_{false};
};

}  // namespace orvalen::platform
