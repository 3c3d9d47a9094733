// PipeWireScreenStreams.cpp: a PipeWire thread loop, a core on the portal's remote, and one video
// input stream per node that halves each frame it is given.
#include "PipeWireScreenStreams.h"

#include <Capture/ImageScaling.h>
#include <Foundation/Log.h>
#include <Foundation/Tracing.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace orvalen::platform {
namespace {

using capture::BgraImage;
using capture::CaptureError;
using capture::PixelByteOrder;

std::optional<PixelByteOrder> byteOrderOf(std::uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            return PixelByteOrder::bgrx;
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
            return PixelByteOrder::rgbx;
        case SPA_VIDEO_FORMAT_xRGB:
        case SPA_VIDEO_FORMAT_ARGB:
            return PixelByteOrder::xrgb;
        case SPA_VIDEO_FORMAT_xBGR:
        case SPA_VIDEO_FORMAT_ABGR:
            return PixelByteOrder::xbgr;
        default:
            return std::nullopt;
    }
}

// A buffer's plane readable for as long as this lives: shared memory (MemFd) mapped now and unmapped
// after, memory the stream already points at (MemPtr) as it is.
class MappedPlane {
public:
    explicit MappedPlane(const spa_data& plane) {
        if (plane.type == SPA_DATA_MemPtr) {
            bytes_ = static_cast<const std::uint8_t*>(plane.data);
            return;
        }
        if (plane.type != SPA_DATA_MemFd || plane.fd < 0) {
            return;
        }
        static const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t start = plane.mapoffset - plane.mapoffset % pageSize;
        length_ = plane.maxsize + (plane.mapoffset - start);
        void* mapping = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, static_cast<int>(plane.fd),
                               static_cast<off_t>(start));
        if (mapping == MAP_FAILED) {
            return;
        }
        mapping_ = mapping;
        bytes_ = static_cast<const std::uint8_t*>(mapping) + (plane.mapoffset - start);
    }
    ~MappedPlane() {
        if (mapping_ != nullptr) {
            ::munmap(mapping_, length_);
        }
    }
    MappedPlane(const MappedPlane&) = delete;
    MappedPlane& operator=(const MappedPlane&) = delete;

    const std::uint8_t* bytes() const { return bytes_; }

private:
    void* mapping_ = nullptr;
    std::size_t length_ = 0;
    const std::uint8_t* bytes_ = nullptr;
};

void initialisePipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

struct PipeWireScreenStreams::Loop {
    struct Stream {
        Loop* owner = nullptr;
        std::uint32_t node = 0;
        pw_stream* stream = nullptr;
        spa_hook listener{};
        spa_video_info_raw format{};
        std::optional<PixelByteOrder> byteOrder;
        std::optional<BgraImage> newest;  // guarded by owner->mutex

        // Halves the buffer's picture into `newest`. A buffer the compositor marked corrupted, or
        // one too small for the negotiated size, is skipped. Shared memory is mapped only while it is
        // read: the compositor's buffers (two or more of a monitor's full size) would otherwise stay
        // resident in the recorder too, for nothing between two frames.
        void take(spa_buffer* buffer) {
            if (buffer == nullptr || buffer->n_datas < 1 || !byteOrder) {
                return;
            }
            const spa_data& plane = buffer->datas[0];
            if (plane.chunk == nullptr || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
                return;
            }
            const int widthPx = static_cast<int>(format.size.width);
            const int heightPx = static_cast<int>(format.size.height);
            const std::size_t stride = plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride)
                                                               : static_cast<std::size_t>(widthPx) * 4;
            const std::size_t offset = plane.chunk->offset % std::max<std::uint32_t>(plane.maxsize, 1);
            if (widthPx < 2 || heightPx < 2 || stride < static_cast<std::size_t>(widthPx) * 4 ||
                offset + stride * static_cast<std::size_t>(heightPx) > plane.maxsize) {
                return;
            }
            const MappedPlane mapped(plane);
            if (mapped.bytes() == nullptr) {
                return;
            }
            BgraImage half = capture::halveBgra(mapped.bytes() + offset, widthPx, heightPx, stride);
            capture::arrangeAsBgra(half, *byteOrder);
            owner->framesReceived.fetch_add(1, std::memory_order_relaxed);
            Tracer::fromEnvironment().debugLazy("ScreenCast", [&] {
                return "frame from node " + std::to_string(node) + ", " + std::to_string(widthPx) + "x" +
                       std::to_string(heightPx);
            });
            std::lock_guard lock(owner->mutex);
            newest = std::move(half);
        }
    };

    Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    // Also what a constructor that failed part-way leaves: each part is released if it was made.
    ~Loop() {
        if (threadLoop != nullptr) {
            pw_thread_loop_stop(threadLoop);
        }
        for (auto& stream : streams) {
            spa_hook_remove(&stream->listener);
            pw_stream_destroy(stream->stream);
        }
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context != nullptr) {
            pw_context_destroy(context);
        }
        if (threadLoop != nullptr) {
            pw_thread_loop_destroy(threadLoop);
        }
    }

    pw_thread_loop* threadLoop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    std::vector<std::unique_ptr<Stream>> streams;
    std::function<void()> onLost;

    mutable std::mutex mutex;
    std::optional<std::string> lost;  // guarded by mutex
    std::atomic<std::uint64_t> framesReceived{0};

    void markLost(const std::string& reason) {
        {
            std::lock_guard lock(mutex);
            if (lost) {
                return;
            }
            lost = reason;
        }
        log("[ScreenCast] Stream lost: " + reason);
        if (onLost) {
            onLost();
        }
    }

    static void onCoreError(void* data, std::uint32_t id, int, int result, const char* message) {
        auto* loop = static_cast<Loop*>(data);
        if (id == PW_ID_CORE) {
            loop->markLost(std::string("PipeWire: ") + (message ? message : spa_strerror(result)));
        }
    }

    // A stream whose source node goes away (the compositor or its portal back end ended, the
    // monitor was unplugged) only waits for another source; the node's removal says it is lost.
    static void onGlobalRemoved(void* data, std::uint32_t id) {
        auto* loop = static_cast<Loop*>(data);
        for (const auto& stream : loop->streams) {
            if (stream->node == id) {
                loop->markLost("the screen's node " + std::to_string(id) + " went away");
            }
        }
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* stream = static_cast<Stream*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            stream->owner->markLost("the stream of node " + std::to_string(stream->node) +
                                    " failed: " + (error ? error : "no reason given"));
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            stream->owner->markLost("the stream of node " + std::to_string(stream->node) + " ended");
        }
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* stream = static_cast<Stream*>(data);
        if (param == nullptr || id != SPA_PARAM_Format) {
            return;
        }
        std::uint32_t mediaType = 0;
        std::uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &stream->format) < 0) {
            return;
        }
        stream->byteOrder = byteOrderOf(stream->format.format);
        // Shared memory only: this capture reads pixels on the processor, never from the GPU.
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                       SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
        pw_stream_update_params(stream->stream, params, 1);
    }

    static void onProcess(void* data) {
        auto* stream = static_cast<Stream*>(data);
        // Only the newest buffer counts; older ones go back at once.
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream->stream)) {
            if (newest != nullptr) {
                pw_stream_queue_buffer(stream->stream, newest);
            }
            newest = buffer;
        }
        if (newest == nullptr) {
            return;
        }
        stream->take(newest->buffer);
        pw_stream_queue_buffer(stream->stream, newest);
    }
};

PipeWireScreenStreams::PipeWireScreenStreams(int remoteFd, const std::vector<std::uint32_t>& nodes,
                                             std::function<void()> onLost)
    : loop_(std::make_unique<Loop>()) {
    initialisePipeWire();
    loop_->onLost = std::move(onLost);
    loop_->threadLoop = pw_thread_loop_new("orvalen-screencast", nullptr);
    if (loop_->threadLoop == nullptr) {
        ::close(remoteFd);
        throw CaptureError("Wayland capture: cannot make a PipeWire loop");
    }
    loop_->context = pw_context_new(pw_thread_loop_get_loop(loop_->threadLoop), nullptr, 0);
    if (loop_->context == nullptr) {
        ::close(remoteFd);
        throw CaptureError("Wayland capture: cannot make a PipeWire context");
    }
    if (pw_thread_loop_start(loop_->threadLoop) < 0) {
        ::close(remoteFd);
        throw CaptureError("Wayland capture: cannot start the PipeWire loop");
    }
    pw_thread_loop_lock(loop_->threadLoop);
    // Takes the descriptor, also when it fails.
    loop_->core = pw_context_connect_fd(loop_->context, remoteFd, nullptr, 0);
    if (loop_->core == nullptr) {
        pw_thread_loop_unlock(loop_->threadLoop);
        throw CaptureError("Wayland capture: cannot connect to PipeWire through the portal");
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = &Loop::onCoreError;
        return events;
    }();
    pw_core_add_listener(loop_->core, &loop_->coreListener, &coreEvents, loop_.get());
    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global_remove = &Loop::onGlobalRemoved;
        return events;
    }();
    loop_->registry = pw_core_get_registry(loop_->core, PW_VERSION_REGISTRY, 0);
    if (loop_->registry != nullptr) {
        pw_registry_add_listener(loop_->registry, &loop_->registryListener, &registryEvents, loop_.get());
    }

    static const pw_stream_events streamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &Loop::onStateChanged;
        events.param_changed = &Loop::onParamChanged;
        events.process = &Loop::onProcess;
        return events;
    }();
    for (const std::uint32_t node : nodes) {
        auto stream = std::make_unique<Loop::Stream>();
        stream->owner = loop_.get();
        stream->node = node;
        stream->stream = pw_stream_new(loop_->core, "orvalen-screen",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                         "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (stream->stream == nullptr) {
            pw_thread_loop_unlock(loop_->threadLoop);
            throw CaptureError("Wayland capture: cannot make a PipeWire stream");
        }
        pw_stream_add_listener(stream->stream, &stream->listener, &streamEvents, stream.get());
        Loop::Stream& added = *stream;
        loop_->streams.push_back(std::move(stream));

        // Every 8-bit, 4-byte format a compositor hands out; any size; at most one frame a second.
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
        spa_rectangle smallest = SPA_RECTANGLE(2, 2);
        spa_rectangle largest = SPA_RECTANGLE(16384, 16384);
        spa_fraction variableRate = SPA_FRACTION(0, 1);
        spa_fraction oneASecond = SPA_FRACTION(1, 1);
        spa_fraction slowest = SPA_FRACTION(0, 1);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                                   SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variableRate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&oneASecond, &slowest, &oneASecond)));
        // Buffers are mapped frame by frame (MappedPlane), not for as long as they live.
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT);
        if (pw_stream_connect(added.stream, PW_DIRECTION_INPUT, node, flags, params, 1) < 0) {
            pw_thread_loop_unlock(loop_->threadLoop);
            throw CaptureError("Wayland capture: cannot connect to the stream of node " +
                               std::to_string(node));
        }
    }
    pw_thread_loop_unlock(loop_->threadLoop);
}

PipeWireScreenStreams::~PipeWireScreenStreams() = default;

std::optional<BgraImage> PipeWireScreenStreams::takeFrame(std::uint32_t node) {
    std::lock_guard lock(loop_->mutex);
    if (loop_->lost) {
        throw CaptureError("Wayland capture: " + *loop_->lost);
    }
    for (auto& stream : loop_->streams) {
        if (stream->node == node) {
            std::optional<BgraImage> frame = std::move(stream->newest);
            stream->newest.reset();
            return frame;
        }
    }
    return std::nullopt;
}

std::optional<std::string> PipeWireScreenStreams::lostReason() const {
    std::lock_guard lock(loop_->mutex);
    return loop_->lost;
}

std::uint64_t PipeWireScreenStreams::framesReceived() const {
    return loop_->framesReceived.load(std::memory_order_relaxed);
}

bool PipeWireScreenStreams::daemonAnswers() {
    initialisePipeWire();
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr) {
        return false;
    }
    bool answers = false;
    if (pw_context* context = pw_context_new(loop, nullptr, 0)) {
        // Connects to the session's socket at once: refused or missing when PipeWire is not there.
        if (pw_core* core = pw_context_connect(context, nullptr, 0)) {
            answers = true;
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
    }
    pw_loop_destroy(loop);
    return answers;
}

}  // namespace orvalen::platform
