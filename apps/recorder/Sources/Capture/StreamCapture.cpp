// StreamCapture.cpp: the per-frame decision, the files and rows, and the stream's pause reasons.
#include <Capture/StreamCapture.h>

#include <Foundation/Log.h>
#include <Foundation/Tracing.h>
#include <Foundation/Uuid.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/IsoTime.h>

#include <cstdio>
#include <ctime>
#include <system_error>

namespace orvalen::capture {
namespace {

// yyyy-MM-dd of `instant` in the local time zone.
std::string dayFolderName(Clock::TimePoint instant) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[16];
    std::strftime(name, sizeof name, "%Y-%m-%d", &local);
    return name;
}

double secondsSince1970(Clock::TimePoint instant) {
    return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

SmallChangePacing::Times pacingTimes(const StreamCaptureSettings& settings) {
    return {seconds(settings.smallChangeSettleSeconds), seconds(settings.smallChangeSpacingSeconds),
            seconds(settings.smallChangeLongestWaitSeconds)};
}

std::string wholeSeconds(Clock::Duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + "s";
}

}  // namespace

StreamCapture::StreamCapture(const DisplayInfo& display, StreamCaptureParts parts,
                             StreamCaptureSettings settings)
    : parts_(std::move(parts)),
      displayId_(display.id),
      settings_(settings),
      throttle_(settings.churnThreshold, settings.churnReleaseThreshold,
                settings.churnThrottleIntervalSeconds),
      pacing_(pacingTimes(settings)),
      stream_(parts_.executor, parts_.clock, parts_.mainActor) {
    startStream();
    captureStartTime_ = parts_.clock.now();
    log("[StreamCapture] Started \u2014 display " + std::to_string(displayId_) + ", " +
        std::to_string(display.widthPx / 2) + "x" + std::to_string(display.heightPx / 2));
    if (settings_.debugPHash) {
        log("[pHash] Verbose logging ENABLED");
    }
}

StreamCapture::~StreamCapture() = default;

std::filesystem::path StreamCapture::defaultFramesFolder(const Environment& environment) {
    return orvalenDataFolder(environment) / "frames";
}

void StreamCapture::startStream() {
    stream_.start(
        kFrameInterval, [this] { onTick(); }, MainActorTimer::FirstFiring::atOnce);
}

void StreamCapture::pause(PauseReason reason) {
    const bool wasRunning = pauseReasons_.empty();
    pauseReasons_.insert(reason);
    if (wasRunning) {
        stream_.stop();
    }
    log("[StreamCapture] Paused (" + std::string(describe(reason)) +
        "). Active reasons: " + activeReasonsText());
}

void StreamCapture::resume(PauseReason reason) {
    pauseReasons_.erase(reason);
    if (pauseReasons_.empty()) {
        startStream();  // a stream that runs already keeps running
    }
    log("[StreamCapture] Resumed from " + std::string(describe(reason)) +
        ". Active reasons: " + activeReasonsText());
}

void StreamCapture::stop() {
    stream_.stop();
    if (waiting_) {
        keepWaiting("at stop", parts_.clock.now());
        waiting_.reset();
    }
    log("[StreamCapture] Stopped.");
}

std::string StreamCapture::activeReasonsText() const {
    std::string text;
    for (const PauseReason reason : kEveryPauseReason) {
        if (pauseReasons_.contains(reason)) {
            text += (text.empty() ? "" : ", ") + std::string(describe(reason));
        }
    }
    return text.empty() ? "none" : text;
}

void StreamCapture::onTick() {
    if (!pauseReasons_.empty()) {
        return;
    }
    std::optional<BgraImage> frame;
    try {
        frame = parts_.screen.grab(displayId_);
    } catch (const CaptureError& error) {
        handleStreamError(error.what());
        return;
    }
    if (!frame) {
        // No new frame (the Wayland stream sends one only when the screen changed): the screen is
        // as it was, and a small change may have settled.
        keepWaitingIfDue(parts_.clock.now());
        return;
    }
    const std::int64_t seenBefore = framesSeen_;
    processFrame(std::move(*frame));
    if (framesSeen_ != seenBefore) {
        // A line for each frame decided on, so that whoever watches knows a frame was judged.
        Tracer::fromEnvironment().debugLazy("Capture", [&] {
            return "display " + std::to_string(displayId_) + ": frame " + std::to_string(framesSeen_) +
                   " judged, " + std::to_string(frameCounter_) + " kept";
        });
    }
}

void StreamCapture::handleStreamError(const std::string& description) {
    stream_.stop();
    log("[StreamCapture] Stream error: " + description);
    if (onStreamError_) {
        onStreamError_(displayId_);
    }
}

void StreamCapture::processFrame(BgraImage frame) {
    if (!pauseReasons_.empty()) {
        return;
    }
    ++framesSeen_;
    if (frame.empty()) {
        return;  // nothing to hash or store
    }
    current_.measure(frame, hasher_);
    const std::int64_t threshold = settings_.pHashThreshold;

    // Churn: how much the screen moved since the previous frame, kept or not. Only a large change
    // counts; small ones wait for the screen to settle, which paces them already. Size and settling
    // are judged outside the cells that change all the time (a video in a corner).
    const std::vector<std::uint8_t>& busy = busy_.mask();
    if (lastSeen_) {
        busy_.observe(current_.cells, lastSeen_->cells);
    }
    const FrameChange moved = lastSeen_ ? FrameChange::between(current_, *lastSeen_, busy) : FrameChange{};
    lastSeen_ = current_;
    const Clock::TimePoint now = parts_.clock.now();
    const std::int64_t churn = throttle_.observe(moved.isLarge(threshold), now);
    // Settling: whether the screen changed since it last moved.
    if (!lastMoved_ || FrameChange::between(current_, *lastMoved_, busy).exceedsOutsideBusy(threshold)) {
        lastMoved_ = current_;
        pacing_.screenMoved(now);
    }

    // De-duplication: how far this frame is from the last one stored.
    const FrameChange sinceKept =
        kept_ ? FrameChange::between(current_, *kept_, busy) : FrameChange::fromNothing();
    if (!sinceKept.exceeds(threshold)) {
        ++framesSkipped_;
        if (waiting_) {
            // The screen is back to the kept frame: what waited is undone.
            ++framesSkipped_;
            waiting_.reset();
            pacing_.nothingWaits();
        }
    } else if (sinceKept.isLarge(threshold)) {
        keepLargeChange(frame, sinceKept, churn, now);
    } else {
        holdSmallChange(std::move(frame), sinceKept, now);
    }
    // After the frame's outcome, so that "kept" counts the rows stored.
    if (framesSeen_ % 100 == 0) {
        logStatistics(churn);
    }
}

void StreamCapture::keepLargeChange(const BgraImage& frame, const FrameChange& sinceKept, std::int64_t churn,
                                    Clock::TimePoint now) {
    if (settings_.debugPHash) {
        log("[pHash] KEEP frame=" + std::to_string(framesSeen_) +
            " hamming=" + std::to_string(sinceKept.hashDistance) + " churn=" + std::to_string(churn) +
            "/min throttled=" + (throttle_.isThrottled() ? "true" : "false") + " cells=" +
            std::to_string(sinceKept.cells.cells) + " extent=" + std::to_string(sinceKept.cells.extent()));
    }
    if (!throttle_.allowsKeeping(now)) {
        ++framesSkipped_;
        return;
    }
    if (waiting_) {
        // The frame waiting shows typing this frame may not: kept first, unless this frame differs
        // from it by a small change only (it shows the same and more), or what waited changed only
        // busy cells (a video's frame: this one has another).
        const std::vector<std::uint8_t>& busy = busy_.mask();
        const std::int64_t threshold = settings_.pHashThreshold;
        if (FrameChange::between(current_, waiting_->measures, busy).isLarge(threshold) &&
            (!kept_ ||
             FrameChange::between(waiting_->measures, *kept_, busy).exceedsOutsideBusy(threshold))) {
            keepWaiting("before a large change", now);
        } else {
            ++framesSkipped_;
        }
        waiting_.reset();
        pacing_.nothingWaits();
    }
    // The pair is one keep for the throttle.
    if (keep(frame, current_, now)) {
        throttle_.frameKept(now);
    }
}

void StreamCapture::holdSmallChange(BgraImage frame, const FrameChange& sinceKept, Clock::TimePoint now) {
    if (waiting_) {
        ++framesSkipped_;  // replaced by this newer frame of the same change
    } else if (settings_.debugPHash) {
        log("[pHash] DEFER frame=" + std::to_string(framesSeen_) + " hamming=" +
            std::to_string(sinceKept.hashDistance) + " cells=" + std::to_string(sinceKept.cells.cells) +
            " rows=" + std::to_string(sinceKept.cells.rows) +
            ": a small change, kept once the screen settles");
    }
    if (!waiting_) {
        waiting_.emplace();
    }
    waiting_->image = std::move(frame);
    waiting_->measures = current_;
    waiting_->capturedAt = now;
    waiting_->frameNumber = framesSeen_;
    pacing_.changeWaits(now);
    keepWaitingIfDue(now);
}

void StreamCapture::keepWaitingIfDue(Clock::TimePoint now) {
    if (!waiting_ || !pauseReasons_.empty()) {
        return;
    }
    const SmallChangePacing::Due due = pacing_.due(now);
    if (due == SmallChangePacing::Due::notYet || !throttle_.allowsKeeping(now)) {
        return;
    }
    const bool settled = due == SmallChangePacing::Due::settled;
    if (keepWaiting(settled ? "after settling" : "after the longest wait", now)) {
        throttle_.frameKept(now);
        waiting_.reset();
    }
    // After a failed write the frame goes on waiting and is tried again with the next frame.
}

bool StreamCapture::keepWaiting(const char* why, Clock::TimePoint now) {
    if (settings_.debugPHash) {
        const Clock::Duration waited =
            pacing_.waitingSince() ? now - *pacing_.waitingSince() : Clock::Duration{};
        log(std::string("[pHash] KEEP ") + why + " frame=" + std::to_string(waiting_->frameNumber) +
            " waited=" + wholeSeconds(waited));
    }
    return keep(waiting_->image, waiting_->measures, waiting_->capturedAt);
}

bool StreamCapture::keep(const BgraImage& image, const FrameMeasures& measures, Clock::TimePoint capturedAt) {
    if (!storeFrame(image, measures.hash.bits, capturedAt)) {
        return false;
    }
    // Only a stored frame becomes the reference: after a failed write the same screen is tried again.
    kept_ = measures;
    pacing_.frameKept(parts_.clock.now());
    ++frameCounter_;
    parts_.backpressure.onFrameCaptured();
    if (frameCounter_ % 100 == 0) {
        log("[StreamCapture] " + std::to_string(frameCounter_) + " frames stored in DB");
    }
    return true;
}

bool StreamCapture::storeFrame(const BgraImage& frame, std::uint64_t hash, Clock::TimePoint now) {
    if (!parts_.diskRoom.hasRoomForFrame()) {
        return false;  // the gate pauses every capture and says why
    }
    const std::filesystem::path dayFolder = parts_.framesFolder / dayFolderName(now);
    std::error_code error;
    std::filesystem::create_directories(dayFolder, error);
    if (error) {
        const std::string why = "cannot create " + dayFolder.string() + ": " + error.message();
        log("[StreamCapture] Filesystem error: " + why);
        if (error.category() == std::generic_category() && DiskRoomGate::isLackOfRoom(error.value())) {
            parts_.diskRoom.noRoom(why);
        }
        return false;
    }
    const long long milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::filesystem::path file =
        dayFolder / (std::to_string(milliseconds) + "_" + std::to_string(displayId_) + ".jpg");
    try {
        jpegWriter_.write(frame, file);
    } catch (const FrameWriteError& writeError) {
        log(std::string("[StreamCapture] Filesystem error: ") + writeError.what());
        if (DiskRoomGate::isLackOfRoom(writeError.systemError)) {
            parts_.diskRoom.noRoom(writeError.what());
        }
        return false;
    }
    store::FrameMetadata row;
    row.id = makeUuid();
    row.displayId = std::to_string(displayId_);
    row.capturedAt = formatIsoUtc(now);
    row.timestamp = secondsSince1970(now);
    row.imagePath = file.string();
    row.phash = hashText(hash);
    row.width = frame.widthPx;
    row.height = frame.heightPx;
    try {
        parts_.store.insertFrame(row);
    } catch (const store::FrameStoreError& insertError) {
        log(std::string("[StreamCapture] Store insert failed: ") + insertError.what());
        std::filesystem::remove(file, error);  // a file left behind would belong to no row
        if (insertError.isDiskFull()) {
            parts_.diskRoom.noRoom(insertError.what());
        }
        return false;
    } catch (const std::exception& insertError) {
        log(std::string("[StreamCapture] Store insert failed: ") + insertError.what());
        std::filesystem::remove(file, error);
        return false;
    }
    parts_.diskRoom.onFrameStored();
    return true;
}

void StreamCapture::logStatistics(std::int64_t churnCount) {
    char rates[96] = "";
    if (captureStartTime_) {
        const double elapsed = std::chrono::duration<double>(parts_.clock.now() - *captureStartTime_).count();
        const double seenRate = elapsed > 0 ? static_cast<double>(framesSeen_) / elapsed : 0;
        const double storedRate = elapsed > 0 ? static_cast<double>(frameCounter_) / elapsed : 0;
        std::snprintf(rates, sizeof rates, ", %.2f fps delivered, %.2f fps stored", seenRate, storedRate);
    }
    char line[256];
    std::snprintf(
        line, sizeof line,
        "[pHash] Stats: %lld seen, %lld skipped (%.1f%%), %lld kept, churn=%lld/min, throttled=%s%s",
        static_cast<long long>(framesSeen_), static_cast<long long>(framesSkipped_),
        static_cast<double>(framesSkipped_) / static_cast<double>(framesSeen_) * 100.0,
        static_cast<long long>(frameCounter_), static_cast<long long>(churnCount),
        throttle_.isThrottled() ? "YES" : "NO", rates);
    log(line);
}

}  // namespace orvalen::capture
