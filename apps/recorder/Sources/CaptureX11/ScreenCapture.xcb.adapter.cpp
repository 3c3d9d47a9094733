// ScreenCapture.xcb.adapter.cpp: RandR monitor listing and MIT-SHM grabs.
#include "ScreenCapture.xcb.adapter.h"

#include <Platform/DisplayIdentity.h>

#include "XScreen.h"
#include "XcbReply.h"

#include <Capture/ImageScaling.h>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace orvalen::platform {

using capture::CaptureError;
using capture::DisplayId;
using capture::DisplayInfo;

struct XcbScreenCapture::ShmSegment {
    ShmSegment(xcb_connection_t* connection, std::size_t size) : connection_(connection), bytes(size) {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            throw CaptureError("X11 capture: cannot create a shared-memory segment of " +
                               std::to_string(size) + " bytes");
        }
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            throw CaptureError("X11 capture: cannot attach a shared-memory segment");
        }
        pixels = static_cast<std::uint8_t*>(address);
        seg = xcb_generate_id(connection);
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_shm_attach_checked(connection, seg, id, 0));
        // Marked for removal at once: the kernel frees it when both sides have detached, even if we crash.
        shmctl(id, IPC_RMID, nullptr);
        if (error != nullptr) {
            std::free(error);
            shmdt(pixels);
            throw CaptureError("X11 capture: the X server cannot attach shared memory (is it remote?)");
        }
    }
    ~ShmSegment() {
        xcb_shm_detach(connection_, seg);
        xcb_flush(connection_);
        shmdt(pixels);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_connection_t* connection_;
    std::size_t bytes;
    std::uint8_t* pixels = nullptr;
    xcb_shm_seg_t seg = 0;
};

void XcbScreenCapture::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

XcbScreenCapture::XcbScreenCapture(const std::string& displayName) {
    OpenedXScreen opened = openXScreen(displayName, "X11 capture unavailable");
    connection_.reset(opened.connection.release());
    xcb_connection_t* connection = connection_.get();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_t* screen = opened.screen;
    rootWindow_ = screen->root;
    screenWidthPx_ = screen->width_in_pixels;
    screenHeightPx_ = screen->height_in_pixels;

    // Frames are read as 4 bytes per pixel, blue first: the layout of depth 24/32 ZPixmaps on
    // little-endian servers.
    const std::uint8_t depth = screen->root_depth;
    bool fourBytesPerPixel = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth && formats.data->bits_per_pixel == 32) {
            fourBytesPerPixel = true;
        }
    }
    if ((depth != 24 && depth != 32) || !fourBytesPerPixel ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        throw CaptureError("X11 capture unavailable: the screen's pixel format (depth " +
                           std::to_string(depth) + ") is not 32-bit BGRX");
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm == nullptr || shm->present == 0) {
        throw CaptureError("X11 capture unavailable: the X server lacks the MIT-SHM extension");
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    auto version = ownedReply(
        randr != nullptr && randr->present != 0
            ? xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr)
            : nullptr);
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        throw CaptureError("X11 capture unavailable: the X server lacks RandR 1.5 (monitors)");
    }
}

XcbScreenCapture::~XcbScreenCapture() = default;

DisplayId XcbScreenCapture::displayIdForName(const std::string& monitorName) {
    return displayIdForKey(monitorName);
}

void XcbScreenCapture::throwIfConnectionLost() const {
    if (xcb_connection_has_error(connection_.get()) != 0) {
        throw CaptureError("X11 capture: the connection to the X server was lost");
    }
}

std::vector<DisplayInfo> XcbScreenCapture::listDisplays() {
    xcb_connection_t* connection = connection_.get();
    // The screen as it is now: a desktop resizes it when a display comes or goes, and the size in
    // the connection's setup data stays the one it had when we connected.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, rootWindow_);
    auto reply = ownedReply(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, rootWindow_, 1), nullptr));
    auto geometry = ownedReply(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    throwIfConnectionLost();
    if (geometry) {
        screenWidthPx_ = geometry->width;
        screenHeightPx_ = geometry->height;
    }
    std::vector<DisplayInfo> displays;
    if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t& monitor = *it.data;
            auto atomName = ownedReply(
                xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, monitor.name), nullptr));
            std::string name =
                atomName
                    ? std::string(xcb_get_atom_name_name(atomName.get()),
                                  static_cast<std::size_t>(xcb_get_atom_name_name_length(atomName.get())))
                    : "monitor-" + std::to_string(monitor.name);
            // Only the part of a monitor that lies on the screen can be read.
            const int left = std::clamp<int>(monitor.x, 0, screenWidthPx_);
            const int top = std::clamp<int>(monitor.y, 0, screenHeightPx_);
            const int right = std::clamp<int>(monitor.x + monitor.width, 0, screenWidthPx_);
            const int bottom = std::clamp<int>(monitor.y + monitor.height, 0, screenHeightPx_);
            if (right - left < 2 || bottom - top < 2) {
                continue;
            }
            displays.push_back({displayIdForName(name), name, left, top, right - left, bottom - top});
        }
    }
    if (displays.empty()) {
        // A server with RandR but no active monitor still has its screen.
        displays.push_back({displayIdForName("screen"), "screen", 0, 0, screenWidthPx_, screenHeightPx_});
    }
    displays_.clear();
    for (const DisplayInfo& display : displays) {
        displays_[display.id] = display;
    }
    return displays;
}

XcbScreenCapture::ShmSegment& XcbScreenCapture::segmentFor(std::size_t bytes) {
    if (!segment_ || segment_->bytes < bytes) {
        segment_.reset();
        segment_ = std::make_unique<ShmSegment>(connection_.get(), bytes);
    }
    return *segment_;
}

std::optional<capture::BgraImage> XcbScreenCapture::grab(DisplayId display) {
    const auto found = displays_.find(display);
    if (found == displays_.end()) {
        return std::nullopt;
    }
    const DisplayInfo& monitor = found->second;
    const std::size_t stride = static_cast<std::size_t>(monitor.widthPx) * 4;
    ShmSegment& segment = segmentFor(stride * static_cast<std::size_t>(monitor.heightPx));
    xcb_connection_t* connection = connection_.get();
    xcb_generic_error_t* error = nullptr;
    auto reply = ownedReply(xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, rootWindow_, static_cast<std::int16_t>(monitor.xPx),
                          static_cast<std::int16_t>(monitor.yPx), static_cast<std::uint16_t>(monitor.widthPx),
                          static_cast<std::uint16_t>(monitor.heightPx), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment.seg, 0),
        &error));
    if (error != nullptr) {
        // The server rejects the request when the monitor's area left the screen after the listing;
        // during hot-unplug that is normal: no frame now, and the next listing drops the monitor.
        std::free(error);
        return std::nullopt;
    }
    throwIfConnectionLost();
    if (!reply) {
        return std::nullopt;
    }
    return capture::halveBgra(segment.pixels, monitor.widthPx, monitor.heightPx, stride);
}

}  // namespace orvalen::platform
