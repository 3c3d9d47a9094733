#include "DesktopXClient.h"

#include <CaptureX11/XcbReply.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

namespace orvalen::testing {

namespace {

// RandR's minor opcodes, from the protocol's randrproto.txt.
constexpr std::uint8_t kRRSetMonitor = 43;

using platform::ownedReply;

}  // namespace

DesktopXClient::DesktopXClient(const std::string& display)
    : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to the X display " + display);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    const auto version = ownedReply(
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the X display " + display + " lacks RandR 1.5");
    }
    gc_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_create_gc(connection_, gc_, root_, XCB_GC_SUBWINDOW_MODE, values);
}

DesktopXClient::~DesktopXClient() {
    xcb_disconnect(connection_);
}

std::pair<int, int> DesktopXClient::screenSizePx() {
    const auto geometry =
        ownedReply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    if (!geometry) {
        throw std::runtime_error("GetGeometry of the root window failed");
    }
    return {geometry->width, geometry->height};
}

void DesktopXClient::fill(int x, int y, int widthPx, int heightPx, std::uint32_t rgb) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rectangle = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                       static_cast<std::uint16_t>(widthPx),
                                       static_cast<std::uint16_t>(heightPx)};
    xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &rectangle);
    sync();
}

void DesktopXClient::paint(const RgbPixels& picture) {
    // Strips small enough for any server's request length without BIG-REQUESTS (256 KiB).
    constexpr std::size_t kStripBytes = 200 * 1024;
    const std::size_t rowBytes = static_cast<std::size_t>(picture.widthPx) * 4;
    const int stripRows = std::max(1, static_cast<int>(kStripBytes / rowBytes));
    std::vector<std::uint8_t> strip;
    for (int top = 0; top < picture.heightPx; top += stripRows) {
        const int rows = std::min(stripRows, picture.heightPx - top);
        strip.assign(rowBytes * static_cast<std::size_t>(rows), 0);
        for (std::size_t pixel = 0; pixel < strip.size() / 4; ++pixel) {
            const std::uint8_t* rgb =
                picture.rgb.data() + (static_cast<std::size_t>(top) * picture.widthPx + pixel) * 3;
            strip[pixel * 4] =
                rgb[2];  // a 24-bit ZPixmap on a little-endian server: blue, green, red, unused
            strip[pixel * 4 + 1] = rgb[1];
            strip[pixel * 4 + 2] = rgb[0];
        }
        check(xcb_put_image_checked(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, gc_,
                                    static_cast<std::uint16_t>(picture.widthPx),
                                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0,
                                    24, static_cast<std::uint32_t>(strip.size()), strip.data()),
              "PutImage");
    }
}

void DesktopXClient::setMonitor(const std::string& name, int x, int y, int widthPx, int heightPx) {
    xcb_randr_monitor_info_t info{};
    info.name = atomNamed(name);
    info.x = static_cast<std::int16_t>(x);
    info.y = static_cast<std::int16_t>(y);
    info.width = static_cast<std::uint16_t>(widthPx);
    info.height = static_cast<std::uint16_t>(heightPx);
    info.width_in_millimeters = static_cast<std::uint32_t>(widthPx / 4);
    info.height_in_millimeters = static_cast<std::uint32_t>(heightPx / 4);
    // Sent by hand: libxcb's xcb_randr_set_monitor() gets the request length wrong and the server
    // drops the connection. The request is the window, then the monitor record with no outputs.
    struct {
        std::uint8_t majorOpcode;
        std::uint8_t minorOpcode;
        std::uint16_t lengthInWords;
        xcb_window_t window;
        xcb_randr_monitor_info_t monitor;
    } request{xcb_get_extension_data(connection_, &xcb_randr_id)->major_opcode, kRRSetMonitor, 8, root_,
              info};
    static_assert(sizeof(request) == 32);
    // xcb_send_request wants two spare iovec slots before the request's own.
    iovec parts[4] = {};
    parts[2] = {&request, sizeof(request)};
    xcb_protocol_request_t protocol = {2, &xcb_randr_id, kRRSetMonitor, 0};
    check({xcb_send_request(connection_, XCB_REQUEST_CHECKED | XCB_REQUEST_RAW, parts + 2, &protocol)},
          "RRSetMonitor");
}

void DesktopXClient::deleteMonitor(const std::string& name) {
    check(xcb_randr_delete_monitor_checked(connection_, root_, atomNamed(name)), "RRDeleteMonitor");
}

void DesktopXClient::switchOffOutputs() {
    const auto resources = ownedReply(xcb_randr_get_screen_resources_current_reply(
        connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
    if (!resources) {
        throw std::runtime_error("RRGetScreenResourcesCurrent failed");
    }
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    for (int i = 0; i < crtcCount; ++i) {
        const auto reply = ownedReply(xcb_randr_set_crtc_config_reply(
            connection_,
            xcb_randr_set_crtc_config(connection_, crtcs[i], XCB_CURRENT_TIME, resources->config_timestamp, 0,
                                      0, XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
            nullptr));
        if (!reply || reply->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
            throw std::runtime_error("RRSetCrtcConfig refused to switch a CRTC off");
        }
    }
}

void DesktopXClient::setScreenSize(int widthPx, int heightPx) {
    // The physical size only feeds the DPI that clients compute; 96 DPI is the usual assumption.
    const auto millimetres = [](int pixels) { return static_cast<std::uint32_t>(pixels * 254 / 960); };
    check(xcb_randr_set_screen_size_checked(connection_, root_, static_cast<std::uint16_t>(widthPx),
                                            static_cast<std::uint16_t>(heightPx), millimetres(widthPx),
                                            millimetres(heightPx)),
          "RRSetScreenSize");
}

void DesktopXClient::check(xcb_void_cookie_t cookie, const char* request) {
    if (const auto error = ownedReply(xcb_request_check(connection_, cookie))) {
        throw std::runtime_error(std::string(request) + " refused with X error " +
                                 std::to_string(error->error_code));
    }
    if (xcb_connection_has_error(connection_) != 0) {
        throw std::runtime_error(std::string(request) + ": the X server closed the connection");
    }
}

void DesktopXClient::sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::vector<DesktopXClient::TopLevelWindow> DesktopXClient::viewableTopLevelWindows() {
    const auto tree =
        ownedReply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) {
        throw std::runtime_error("QueryTree of the root window failed");
    }
    std::vector<TopLevelWindow> windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const auto attributes = ownedReply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        const auto name =
            ownedReply(xcb_get_property_reply(connection_,
                                              xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_NAME,
                                                               XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                              nullptr));
        std::string title;
        if (name && xcb_get_property_value_length(name.get()) > 0) {
            title.assign(static_cast<const char*>(xcb_get_property_value(name.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
        }
        windows.push_back({children[i], std::move(title), attributes->override_redirect != 0});
    }
    return windows;
}

std::vector<std::string> DesktopXClient::viewableWindowTitles() {
    std::vector<std::string> titles;
    for (TopLevelWindow& window : viewableTopLevelWindows()) {
        titles.push_back(std::move(window.title));
    }
    return titles;
}

int DesktopXClient::viewablePopUpCount() {
    int count = 0;
    for (const TopLevelWindow& window : viewableTopLevelWindows()) {
        count += window.overrideRedirect ? 1 : 0;
    }
    return count;
}

int DesktopXClient::pressEscapeOnPopUps() {
    // The keycode that types Escape on this server's keyboard map.
    constexpr std::uint32_t kEscapeKeysym = 0xff1b;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const auto mapping = ownedReply(xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!mapping) {
        throw std::runtime_error("GetKeyboardMapping failed");
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    const int count = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    xcb_keycode_t escape = 0;
    for (int i = 0; i < count && escape == 0; ++i) {
        if (keysyms[i] == kEscapeKeysym) {
            escape = static_cast<xcb_keycode_t>(setup->min_keycode + i / perCode);
        }
    }
    if (escape == 0) {
        throw std::runtime_error("no key types Escape");
    }
    int pressed = 0;
    for (const TopLevelWindow& shown : viewableTopLevelWindows()) {
        if (!shown.overrideRedirect) {
            continue;
        }
        bool sent = true;
        for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t key{};
            key.response_type = type;
            key.detail = escape;
            key.time = XCB_CURRENT_TIME;
            key.root = root_;
            key.event = shown.window;
            key.same_screen = 1;
            const auto error = ownedReply(xcb_request_check(
                connection_, xcb_send_event_checked(connection_, 1, shown.window,
                                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                                                    reinterpret_cast<const char*>(&key))));
            // A window that went away since it was listed (BadWindow) needs no closing.
            if (error && error->error_code != XCB_WINDOW) {
                throw std::runtime_error("SendEvent Escape refused with X error " +
                                         std::to_string(error->error_code));
            }
            sent = sent && !error;
        }
        pressed += sent ? 1 : 0;
    }
    return pressed;
}

int DesktopXClient::closeWindowsTitled(const std::string& title) {
    int asked = 0;
    for (const TopLevelWindow& shown : viewableTopLevelWindows()) {
        if (shown.title != title) {
            continue;
        }
        const xcb_window_t window = shown.window;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atomNamed("WM_PROTOCOLS");
        message.data.data32[0] = atomNamed("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        check(xcb_send_event_checked(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                     reinterpret_cast<const char*>(&message)),
              "SendEvent WM_DELETE_WINDOW");
        ++asked;
    }
    return asked;
}

xcb_atom_t DesktopXClient::atomNamed(const std::string& name) {
    const auto atom = ownedReply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    if (!atom) {
        throw std::runtime_error("InternAtom " + name + " failed");
    }
    return atom->atom;
}

}  // namespace orvalen::testing
