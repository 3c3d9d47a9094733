#include "HeadlessWaylandDesktop.h"

#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace orvalen::testing {
namespace {

namespace fs = std::filesystem;

// The user sway runs as when the test runs as root (Debian's nobody and nogroup).
constexpr uid_t kCompositorUser = 65534;
constexpr gid_t kCompositorGroup = 65534;

fs::path portalBackEndFolder() {
    return depsFolder() / "xdg-desktop-portal-wlr";
}
fs::path portalBackEndPortals() {
    return portalBackEndFolder() / "share" / "xdg-desktop-portal" / "portals";
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode);
}

// argv run with its standard output and error appended to `log`: the desktop's programs talk a
// lot, and a pipe that nobody reads would stop them.
std::vector<std::string> loggedTo(const fs::path& log, std::vector<std::string> argv) {
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >>'" + log.string() + "' 2>&1"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// The first entry of `folder` whose name starts with `prefix` and does not end with `notSuffix`.
std::optional<fs::path> findEntry(const fs::path& folder, const std::string& prefix,
                                  const std::string& notSuffix) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 &&
            (notSuffix.empty() || name.size() < notSuffix.size() ||
             name.compare(name.size() - notSuffix.size(), notSuffix.size(), notSuffix) != 0)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

void killNow(std::optional<ChildProcess>& child) {
    if (child) {
        child->signal(SIGKILL);
        child->waitFor(std::chrono::seconds(5));
        child.reset();
    }
}

void stop(std::optional<ChildProcess>& child) {
    if (child) {
        child->signal(SIGTERM);
        child->waitFor(std::chrono::seconds(5));
        child.reset();  // kills it if it is still there
    }
}

}  // namespace

std::optional<std::string> HeadlessWaylandDesktop::missingParts() {
    std::string missing;
    for (const fs::path& program :
         {fs::path("/usr/bin/sway"), fs::path("/usr/bin/swaymsg"), fs::path("/usr/bin/pipewire"),
          fs::path("/usr/bin/wireplumber"), fs::path("/usr/libexec/xdg-desktop-portal"),
          fs::path(kPermissionStoreProgram), fs::path("/usr/bin/gdbus"), fs::path("/usr/bin/setpriv"),
          portalBackEndProgram()}) {
        if (::access(program.c_str(), X_OK) != 0) {
            missing += (missing.empty() ? "" : ", ") + program.string();
        }
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    return "the headless Wayland desktop needs " + missing + " (scripts/setup installs them)";
}

HeadlessWaylandDesktop::HeadlessWaylandDesktop() : HeadlessWaylandDesktop(Options{}) {}

HeadlessWaylandDesktop::HeadlessWaylandDesktop(Options options)
    : options_(std::move(options)), folder_(createTemporaryFolder("orvalen-wayland-")) {
    try {
        // The compositor's user reads its configuration and images here, and owns the runtime folder.
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        runtime_ = folder_ / "run";
        home_ = folder_ / "home";
        fs::create_directories(runtime_);
        fs::create_directories(home_);
        fs::create_directories(folder_ / "logs");
        fs::permissions(runtime_, fs::perms::owner_all);
        if (::geteuid() == 0 && ::chown(runtime_.c_str(), kCompositorUser, kCompositorGroup) != 0) {
            throw std::runtime_error("cannot give the runtime folder to the compositor's user");
        }
        writeFile(
            folder_ / "sway.conf",
            "xwayland disable\n"
            "output " +
                std::string(kOutputName) + " resolution " + std::to_string(options_.widthPx) + "x" +
                std::to_string(options_.heightPx) + " bg " + options_.background + " solid_color\n" +
                barConfiguration(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        // The portal's dialog: counts itself and answers with what chooser-answer says.
        writeFile(folder_ / "chooser-answer", std::string(kOutputName) + "\n",
                  fs::perms::owner_read | fs::perms::owner_write);
        writeFile(folder_ / "chooser-delay", "0\n", fs::perms::owner_read | fs::perms::owner_write);
        writeFile(folder_ / "chooser",
                  "#!/bin/sh\necho shown >>'" + (folder_ / "dialogs").string() + "'\nsleep \"$(cat '" +
                      (folder_ / "chooser-delay").string() + "')\"\ncat '" +
                      (folder_ / "chooser-answer").string() + "'\n",
                  fs::perms::owner_all);
        writeFile(folder_ / "portal-wlr.conf",
                  "[screencast]\nchooser_type=simple\nchooser_cmd=" + (folder_ / "chooser").string() + "\n",
                  fs::perms::owner_read | fs::perms::owner_write);

        startCompositor();
        // The bus starts on demand only the portal's permission store (where the portal keeps what
        // a restore token stands for), whatever the machine has installed: a back end of its own
        // would take the name of ours while a test has it stopped, and the document portal would
        // mount a FUSE file system in the runtime folder.
        bus_ = std::make_unique<PrivateDBusDaemon>(
            baseEnvironment(),
            std::vector<ActivatableService>{{kPermissionStoreName, {kPermissionStoreProgram}}});

        const EnvironmentOverrides session = sessionEnvironment();
        startPipeWire();
        startPortalBackEnd();
        EnvironmentOverrides portalEnvironment = session;
        portalEnvironment["XDG_DESKTOP_PORTAL_DIR"] = portalBackEndPortals().string();
        portal_.emplace(
            loggedTo(folder_ / "logs" / "xdg-desktop-portal.log", {"/usr/libexec/xdg-desktop-portal"}),
            portalEnvironment);
        if (!nameAppears("org.freedesktop.portal.Desktop")) {
            throw std::runtime_error("xdg-desktop-portal did not start: " + logTail("xdg-desktop-portal"));
        }
    } catch (...) {
        stopAll();
        throw;
    }
}

HeadlessWaylandDesktop::~HeadlessWaylandDesktop() {
    stopAll();
}

fs::path HeadlessWaylandDesktop::portalBackEndProgram() {
    return portalBackEndFolder() / "libexec" / "xdg-desktop-portal-wlr";
}

std::string HeadlessWaylandDesktop::barConfiguration() const {
    if (!options_.bar) {
        return "";
    }
    const Options::Bar& bar = *options_.bar;
    const std::string& background = options_.background;
    std::string text = "workspace \"" + bar.workspaceName + "\"\n";
    text += "bar {\n    position top\n";
    text += "    font pango:DejaVu Sans Mono " + std::to_string(bar.fontPoints) + "\n";
    text += "    status_command " + bar.statusCommand + "\n";
    text += "    colors {\n        background " + background + "\n        statusline #ffffff\n";
    text += "        focused_workspace " + background + " " + background + " #ffffff\n    }\n}\n";
    return text;
}

void HeadlessWaylandDesktop::stopAll() {
    // The portal first, the compositor last: each goes before what it uses.
    stop(portal_);
    stop(portalBackEnd_);
    stop(wireplumber_);
    stop(pipewire_);
    stop(sway_);
    bus_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

EnvironmentOverrides HeadlessWaylandDesktop::baseEnvironment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
            {"XDG_CURRENT_DESKTOP", "sway"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", waylandDisplay_},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
}

EnvironmentOverrides HeadlessWaylandDesktop::sessionEnvironment() const {
    EnvironmentOverrides environment = baseEnvironment();
    environment.erase("HOME");
    environment.erase("XDG_CONFIG_HOME");
    environment.erase("XDG_DATA_HOME");
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    return environment;
}

void HeadlessWaylandDesktop::startCompositor() {
    // A socket left by a killed compositor would be found first.
    for (const auto& entry : fs::directory_iterator(runtime_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("wayland-", 0) == 0 || name.rfind("sway-ipc.", 0) == 0) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
    std::vector<std::string> argv = {"/usr/bin/sway", "-c", (folder_ / "sway.conf").string()};
    if (::geteuid() == 0) {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(kCompositorUser),
                                   "--regid=" + std::to_string(kCompositorGroup), "--clear-groups", "--"});
    }
    sway_.emplace(loggedTo(folder_ / "logs" / "sway.log", argv),
                  EnvironmentOverrides{{"XDG_RUNTIME_DIR", runtime_.string()},
                                       {"HOME", runtime_.string()},
                                       {"WLR_BACKENDS", "headless"},
                                       {"WLR_RENDERER", "pixman"},
                                       {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"DISPLAY", std::nullopt},
                                       {"SWAYSOCK", std::nullopt},
                                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    PacedDeadline deadline(kStartTimeout);
    for (;;) {
        const auto display = findEntry(runtime_, "wayland-", ".lock");
        const auto socket = findEntry(runtime_, "sway-ipc.", "");
        if (display && socket) {
            waylandDisplay_ = display->filename().string();
            swaySocket_ = *socket;
            break;
        }
        if (deadline.passed() || sway_->waitFor(std::chrono::milliseconds(0))) {
            throw std::runtime_error("sway did not start: " + logTail("sway"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The output exists once sway answers about it.
    while (!swaymsg({"-t", "get_outputs"})) {
        if (deadline.passed()) {
            throw std::runtime_error("sway did not answer: " + logTail("sway"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool HeadlessWaylandDesktop::nameAppears(const std::string& name) const {
    // gdbus's own time-out only ends a wait that the paced deadline has given up on already.
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout * kMaxPace);
    ChildProcess wait(
        {"/usr/bin/gdbus", "wait", "--session", "--timeout", std::to_string(longest.count()), name},
        sessionEnvironment());
    const auto waited = wait.waitFor(kStartTimeout);
    return waited && waited->exited && waited->code == 0;
}

void HeadlessWaylandDesktop::startPipeWire() {
    const EnvironmentOverrides session = sessionEnvironment();
    std::error_code ignored;
    fs::remove(runtime_ / "pipewire-0", ignored);  // a killed PipeWire leaves its socket
    fs::remove(runtime_ / "pipewire-0.lock", ignored);
    pipewire_.emplace(loggedTo(folder_ / "logs" / "pipewire.log", {"/usr/bin/pipewire"}), session);
    PacedDeadline deadline(kStartTimeout);
    while (!fs::exists(runtime_ / "pipewire-0")) {
        if (deadline.passed()) {
            throw std::runtime_error("PipeWire did not start: " + logTail("pipewire"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    wireplumber_.emplace(loggedTo(folder_ / "logs" / "wireplumber.log", {"/usr/bin/wireplumber"}), session);
}

void HeadlessWaylandDesktop::restartPipeWire() {
    killPortalBackEnd();
    killPipeWire();
    startPipeWire();
    startPortalBackEnd();
}

void HeadlessWaylandDesktop::killPipeWire() {
    killNow(wireplumber_);
    killNow(pipewire_);
}

void HeadlessWaylandDesktop::startPipeWireAgain() {
    startPipeWire();
}

void HeadlessWaylandDesktop::killPortalBackEnd() {
    killNow(portalBackEnd_);
}

void HeadlessWaylandDesktop::restartPortalBackEnd() {
    killNow(portalBackEnd_);
    startPortalBackEnd();
}

void HeadlessWaylandDesktop::startPortalBackEnd() {
    EnvironmentOverrides environment = sessionEnvironment();
    // Grants are remembered (restore tokens) when the application asks for it.
    environment["XDPW_PERSIST_MODE"] = "permanent";
    portalBackEnd_.emplace(loggedTo(folder_ / "logs" / "xdg-desktop-portal-wlr.log",
                                    {portalBackEndProgram().string(), "-l", "DEBUG", "-c",
                                     (folder_ / "portal-wlr.conf").string()}),
                           environment);
    if (!nameAppears("org.freedesktop.impl.portal.desktop.wlr")) {
        throw std::runtime_error("xdg-desktop-portal-wlr did not start: " +
                                 logTail("xdg-desktop-portal-wlr"));
    }
}

bool HeadlessWaylandDesktop::swaymsg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", swaySocket_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv);
    const auto exit = child.waitFor(std::chrono::seconds(10));
    return exit && exit->exited && exit->code == 0;
}

bool HeadlessWaylandDesktop::setBackgroundColour(const std::string& colour) {
    return swaymsg({"output", kOutputName, "bg", colour, "solid_color"});
}

bool HeadlessWaylandDesktop::setBackgroundImage(const fs::path& image) {
    return swaymsg({"output", kOutputName, "bg", image.string(), "stretch"});
}

bool HeadlessWaylandDesktop::drawAnew(const std::string& output) {
    return swaymsg({"output", output, "scale", "1"});
}

bool HeadlessWaylandDesktop::drawAnewUntil(const std::function<bool()>& condition,
                                           std::chrono::milliseconds within, const std::string& output) {
    PacedDeadline deadline(within);
    auto drawn = std::chrono::steady_clock::time_point{};
    while (!condition()) {
        if (deadline.passed()) {
            return false;
        }
        if (std::chrono::steady_clock::now() - drawn >= std::chrono::seconds(1)) {
            drawAnew(output);
            drawn = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int HeadlessWaylandDesktop::dialogsShown() const {
    std::ifstream in(folder_ / "dialogs");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    return count;
}

void HeadlessWaylandDesktop::refuseDialogs() {
    writeFile(folder_ / "chooser-answer", "", fs::perms::owner_read | fs::perms::owner_write);
}

void HeadlessWaylandDesktop::answerDialogs(const std::string& output, std::chrono::seconds thinking) {
    writeFile(folder_ / "chooser-delay", std::to_string(thinking.count()) + "\n",
              fs::perms::owner_read | fs::perms::owner_write);
    writeFile(folder_ / "chooser-answer", output + "\n", fs::perms::owner_read | fs::perms::owner_write);
}

bool HeadlessWaylandDesktop::addOutput() {
    return swaymsg({"create_output"});
}

bool HeadlessWaylandDesktop::setOutputEnabled(const std::string& output, bool enabled) {
    return swaymsg({"output", output, enabled ? "enable" : "disable"});
}

void HeadlessWaylandDesktop::killCompositor() {
    sway_->signal(SIGKILL);
    sway_->waitFor(std::chrono::seconds(5));
    sway_.reset();
    // The back end ends with its Wayland connection; one that lingers is ended here.
    if (portalBackEnd_ && !portalBackEnd_->waitFor(std::chrono::seconds(5))) {
        stop(portalBackEnd_);
    }
    portalBackEnd_.reset();
}

void HeadlessWaylandDesktop::restartCompositor() {
    startCompositor();
    startPortalBackEnd();
}

std::string HeadlessWaylandDesktop::logTail(const std::string& name) const {
    std::ifstream in(folder_ / "logs" / (name + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace orvalen::testing
