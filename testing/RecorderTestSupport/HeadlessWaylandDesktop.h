// HeadlessWaylandDesktop.h: a Wayland desktop of the test's own, with no GPU, no screen and no
// person: sway on its headless back end with the pixman renderer, a private session bus, PipeWire
// and WirePlumber, xdg-desktop-portal with the wlroots back end (built by scripts/setup into .deps/
// with our fix for GPU-less machines), all in a private XDG_RUNTIME_DIR that the destructor removes.
// Nothing installed on the machine joins it: the portal set is pinned (XDG_DESKTOP_PORTAL_DIR), so
// no other installed back end answers, and the bus starts on demand only the portal's permission
// store, never a service of the machine's (its own portal back end, the document portal).
//
// sway refuses to run as root, and tests may run as root: sway then runs as `nobody` in a runtime
// folder that user owns (root still reaches its sockets); everything else runs as the test's user.
//
// The portal's "dialog" is the wlroots back end's output chooser, a small script here: each time it
// is shown it counts itself (dialogsShown()) and answers with the monitor, or, after
// refuseDialogs(), with nothing, which the portal reports as a cancelled request (response 1).
// The portal remembers grants (restore tokens) when asked to.
//
// Every wait has a deadline (an idle machine's, stretched by the machine's pace: PacedDeadline); the
// constructor throws std::runtime_error naming what did not start, with the end of that program's log.
#pragma once

#include <OrvalenTestSupport/ChildEnvironment.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/PrivateDBusDaemon.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::testing {

class HeadlessWaylandDesktop {
public:
    static constexpr const char* kOutputName = "HEADLESS-1";
    static constexpr std::chrono::seconds kStartTimeout{20};

    struct Options {
        int widthPx = 1920;
        int heightPx = 1080;
        std::string background = "#336699";  // the output's solid colour at start
        // A bar along the top of the output (swaybar) in the background's colour, with white text:
        // the workspace's name at the left, and at the right the status line that `statusCommand`
        // (a shell command) prints, a line for each update.
        struct Bar {
            std::string workspaceName;
            std::string statusCommand;
            int fontPoints = 10;
        };
        std::optional<Bar> bar;
    };

    // What is missing on this machine for the desktop ("sway, the patched portal back end in .deps/"),
    // or nullopt when it can start. Tests skip with this reason rather than fail on a machine that
    // scripts/setup did not prepare.
    static std::optional<std::string> missingParts();
    // The portal back end's program: xdg-desktop-portal-wlr as scripts/setup built it into .deps/.
    static std::filesystem::path portalBackEndProgram();
    // The one service the desktop's bus starts on demand.
    static constexpr const char* kPermissionStoreName = "org.freedesktop.impl.portal.PermissionStore";
    static constexpr const char* kPermissionStoreProgram = "/usr/libexec/xdg-permission-store";

    HeadlessWaylandDesktop();
    explicit HeadlessWaylandDesktop(Options options);
    ~HeadlessWaylandDesktop();
    HeadlessWaylandDesktop(const HeadlessWaylandDesktop&) = delete;
    HeadlessWaylandDesktop& operator=(const HeadlessWaylandDesktop&) = delete;

    // The environment of a program of this desktop's session: its runtime folder, Wayland display,
    // session bus and session type.
    EnvironmentOverrides sessionEnvironment() const;
    const std::string& busAddress() const { return bus_->address(); }

    // Runs swaymsg with `arguments` against this sway; true when it succeeded.
    bool swaymsg(const std::vector<std::string>& arguments);
    // The output's background: a solid colour ("#rrggbb"), or an image file stretched over it. sway
    // starts its background program anew for each, and until that has drawn the output shows sway's
    // own grey (kSwayGrey): a frame or two of it may come first, longer on a busy machine.
    bool setBackgroundColour(const std::string& colour);
    bool setBackgroundImage(const std::filesystem::path& image);
    static constexpr std::array<int, 3> kSwayGrey{0x3f, 0x3f, 0x3f};
    // Has sway draw `output` anew as it is (its scale set to the one it has): one frame of a screen
    // that did not change, the way to ask for a frame without changing what it shows.
    bool drawAnew(const std::string& output = kOutputName);
    // Draws `output` anew about once a second (as often as a capture takes a frame) until `condition`
    // holds; false when it still does not by the deadline (an idle machine's `within`, paced).
    bool drawAnewUntil(const std::function<bool()>& condition, std::chrono::milliseconds within,
                       const std::string& output = kOutputName);

    // How many times the portal showed its dialog (the output chooser) so far.
    int dialogsShown() const;
    // From now on the dialog answers with nothing: the person cancelled.
    void refuseDialogs();
    // From now on the dialog answers with `output`, after the person took `thinking` to choose.
    void answerDialogs(const std::string& output, std::chrono::seconds thinking);
    // Adds a headless output (HEADLESS-2, …) beside the first; true when sway made it.
    bool addOutput();
    // Switches the output off or on, as unplugging and plugging in a monitor does.
    bool setOutputEnabled(const std::string& output, bool enabled);

    // Kills the compositor (and so the portal back end, which ends with its Wayland connection).
    void killCompositor();
    // Starts the compositor and the portal back end again after killCompositor().
    void restartCompositor();
    // Kills PipeWire and WirePlumber and starts them again, and the portal back end with them (its
    // streams lived in the PipeWire that went away).
    void restartPipeWire();
    // Kills PipeWire and WirePlumber alone: the portal back end stays, cut off from the PipeWire it
    // used (as on a desktop whose PipeWire is restarted under it), until restartPortalBackEnd().
    void killPipeWire();
    // Starts PipeWire and WirePlumber again after killPipeWire().
    void startPipeWireAgain();
    // Kills the portal back end alone (the portal itself stays).
    void killPortalBackEnd();
    // Starts the portal back end (again), killing one that still runs first.
    void restartPortalBackEnd();

    // A folder of the desktop that the compositor's user can read (for background images).
    const std::filesystem::path& sharedFolder() const { return folder_; }

private:
    void stopAll();
    std::string barConfiguration() const;
    void startCompositor();
    void startPortalBackEnd();
    void startPipeWire();
    // Whether `name` gets an owner on the desktop's bus within the start's deadline.
    bool nameAppears(const std::string& name) const;
    EnvironmentOverrides baseEnvironment() const;
    std::string logTail(const std::string& name) const;

    Options options_;
    std::filesystem::path folder_;      // readable by the compositor's user
    std::filesystem::path runtime_;     // XDG_RUNTIME_DIR, owned by the compositor's user
    std::filesystem::path home_;        // HOME of the session's services
    std::string waylandDisplay_;        // socket name in runtime_
    std::filesystem::path swaySocket_;  // sway's IPC socket
    std::unique_ptr<PrivateDBusDaemon> bus_;
    std::optional<ChildProcess> sway_;
    std::optional<ChildProcess> pipewire_;
    std::optional<ChildProcess> wireplumber_;
    std::optional<ChildProcess> portalBackEnd_;
    std::optional<ChildProcess> portal_;
};

}  // namespace orvalen::testing
