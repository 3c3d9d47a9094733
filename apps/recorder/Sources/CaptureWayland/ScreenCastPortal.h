// ScreenCastPortal.h: a screen cast session of the desktop portal (org.freedesktop.portal.ScreenCast
// on the session bus) through QtDBus. One handshake makes a session, asks for every monitor (the
// cursor left out as an X11 grab leaves it, else drawn in), asks the portal to remember the grant
// (persist_mode 2, with the last restore token, where the portal has version 4), starts it and
// opens the PipeWire remote that carries its streams. The first handshake shows the portal's dialog;
// one restored from a valid token normally shows none. A grant the portal remembers is looked up in
// its permission store, where a back end may have kept the monitor's connector.
//
// The portal answers each step with a Request.Response signal, which QtDBus delivers to a thread's
// event loop; the handshakes therefore run on a thread of the portal's own, which calls back with
// their outcome. The caller starts one handshake at a time: a handshake started while another runs
// would run inside it, and close its session. The same thread runs the caller's delayed work and
// tells it when a portal back end (org.freedesktop.impl.portal.desktop.*) appears on the bus.
#pragma once

#include <QDBusConnection>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::platform {

// One monitor's stream as Start describes it.
struct PortalStream {
    std::uint32_t pipeWireNode = 0;
    std::optional<std::string> id;  // version 4: stable for the monitor across restored sessions
    // The monitor's connector ("DP-1"), where the portal's back end keeps it with the grant (the
    // wlroots back end, which shares one monitor a session and gives neither id nor place).
    std::optional<std::string> connector;
    int xPx = 0;
    int yPx = 0;
    int widthPx = 0;
    int heightPx = 0;
};

struct PortalHandshake {
    enum class Outcome {
        started,  // streams and the remote's descriptor are there
        refused,  // the person cancelled or the portal refused (response 1 or 2)
        failed,   // no portal, an error reply, a closed session or no answer in time
    };
    Outcome outcome = Outcome::failed;
    std::string detail;                       // why, for the log, when not started
    bool timedOut = false;                    // failed: the deadline passed (a dialog may have been up)
    bool tokenRejected = false;               // failed: the portal refused the restore token as invalid
    std::uint32_t response = 2;               // the portal's response code when refused
    std::vector<PortalStream> streams;        // when started
    int pipeWireFd = -1;                      // when started: owned by the receiver, who closes it
    std::optional<std::string> restoreToken;  // when started and the portal remembers the grant
    std::uint32_t portalVersion = 0;
};

class ScreenCastPortal {
public:
    explicit ScreenCastPortal(QDBusConnection bus = QDBusConnection::sessionBus());
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // What a handshake does with the session running when it starts.
    enum class Running {
        closedFirst,       // closed before the new one is asked for
        keptUntilStarted,  // runs on until the new one has started, and stays when it does not
    };
    // Runs a handshake and calls `done` with its outcome on the portal's thread. `deadline` bounds
    // the whole handshake, the person's time in the dialog included; at the deadline the session is
    // closed, which takes the dialog away.
    void start(std::optional<std::string> restoreToken, std::chrono::milliseconds deadline,
               std::function<void(PortalHandshake)> done, Running running = Running::closedFirst);
    // Closes the running session, if any. Blocks until the portal's thread has done so.
    void close();
    // Called on the portal's thread when the desktop closes the running session.
    void setOnSessionClosed(std::function<void()> callback);
    // Called on the portal's thread when a portal back end's name gets an owner (one started).
    void setOnBackEndAppeared(std::function<void()> callback);
    // Runs `work` on the portal's thread, after `delay`.
    void runAfter(std::chrono::milliseconds delay, std::function<void()> work);
    // The process that owns `busName` on the portal's bus (a portal back end's), or none when no
    // process does. A blocking call to the bus; any thread.
    std::optional<std::int64_t> ownerProcess(const std::string& busName);
    // Whether the bus starts a program for `busName` when it is called and has no owner (a service
    // file names one). A blocking call to the bus; any thread.
    bool activatable(const std::string& busName);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace orvalen::platform
