// DesktopXClient.h: a second X client that plays the desktop for capture and display tests: it
// paints the root window and arranges the screen through RandR (monitors added and removed, the
// screen resized), as a desktop environment would while the recorder watches, and says which
// windows the programs on the display show. Every call returns
// once the server has handled it, so what the test does next sees the change.
#pragma once

#include <RecorderTestSupport/JpegPixels.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace orvalen::testing {

class DesktopXClient {
public:
    // Connects and announces RandR 1.5 (the server answers monitor requests only to clients that
    // did). Throws std::runtime_error when it cannot connect or the server lacks RandR 1.5.
    explicit DesktopXClient(const std::string& display);
    ~DesktopXClient();
    DesktopXClient(const DesktopXClient&) = delete;
    DesktopXClient& operator=(const DesktopXClient&) = delete;

    // The root window's size now: {width, height} in pixels.
    std::pair<int, int> screenSizePx();

    // Fills a rectangle of the root window (and the windows on it) with a 0xRRGGBB colour.
    void fill(int x, int y, int widthPx, int heightPx, std::uint32_t rgb);
    // Paints `picture` over the root window (and the windows on it), its top-left corner at (0, 0).
    // The screen's depth must be 24 bits (32 bits a pixel), as the tests' Xvfb servers have it.
    void paint(const RgbPixels& picture);

    // Adds or replaces the RandR monitor `name` (RRSetMonitor). Throws std::runtime_error if the
    // server refuses it.
    void setMonitor(const std::string& name, int x, int y, int widthPx, int heightPx);
    // Removes the RandR monitor `name` (RRDeleteMonitor). Throws if the server refuses (no such
    // monitor).
    void deleteMonitor(const std::string& name);
    // Switches every output's CRTC off (RRSetCrtcConfig with no mode), as a desktop does before it
    // shrinks the screen below a display's size. Throws if the server refuses.
    void switchOffOutputs();
    // Resizes the screen (RRSetScreenSize), as a desktop does when a display is plugged in, taken
    // away or changes mode. The server then sends RRScreenChangeNotify to every client that
    // selected it. Xvfb accepts sizes from 1x1 up to the size it was started with, and refuses a
    // size that would cut off a CRTC that is on (switchOffOutputs() first). Throws if refused.
    void setScreenSize(int widthPx, int heightPx);

    // The titles (WM_NAME) of the top-level windows that are mapped and viewable now, in stacking
    // order; without a window manager those are the root window's children.
    std::vector<std::string> viewableWindowTitles();
    // How many viewable top-level windows no window manager manages (override-redirect): the menus
    // and tooltips a program pops up.
    int viewablePopUpCount();
    // Types Escape into each of those windows (a key press and release sent to it), as a person does
    // to close a menu. Returns how many were sent the key.
    int pressEscapeOnPopUps();
    // Asks every viewable top-level window titled `title` to close (WM_DELETE_WINDOW), as a window
    // manager does when the user presses its close button. Returns how many were asked.
    int closeWindowsTitled(const std::string& title);

private:
    // Waits for the server's answer to `cookie`; throws naming `request` if it was an error.
    void check(xcb_void_cookie_t cookie, const char* request);
    void sync();
    struct TopLevelWindow {
        xcb_window_t window = 0;
        std::string title;  // WM_NAME, empty when unnamed
        bool overrideRedirect = false;
    };
    // The mapped, viewable children of the root window.
    std::vector<TopLevelWindow> viewableTopLevelWindows();
    xcb_atom_t atomNamed(const std::string& name);

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_gcontext_t gc_ = 0;
};

}  // namespace orvalen::testing
