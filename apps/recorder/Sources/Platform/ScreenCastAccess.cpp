// ScreenCastAccess.cpp: one portal session at a time, its streams, and the token it leaves.
#include "ScreenCastAccess.h"

#include <Foundation/Log.h>
#include <Platform/DisplayIdentity.h>

#include <unistd.h>

namespace orvalen::platform {
namespace {

using capture::CaptureError;

std::string describe(const PortalHandshake& handshake) {
    return handshake.detail.empty() ? std::string("no reason given") : handshake.detail;
}

}  // namespace

ScreenCastAccess::ScreenCastAccess(std::unique_ptr<ScreenCastPortal> portal, ScreenCastRestoreToken token)
    : portal_(std::move(portal)), token_(std::move(token)) {
    portal_->setOnSessionClosed([this] {
        log("[ScreenCast] The desktop closed the screen cast session");
        sessionClosed_ = true;
    });
}

ScreenCastAccess::~ScreenCastAccess() {
    portal_->setOnSessionClosed(nullptr);
    std::lock_guard lock(mutex_);
    endStreams();
}

ScreenCastAccess::State ScreenCastAccess::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ScreenCastAccess::endStreams() {
    if (streams_) {
        log("[ScreenCast] Screen cast ended after " + std::to_string(streams_->framesReceived()) +
            " frame(s) received");
    }
    streams_.reset();
    displays_.clear();
    nodes_.clear();
}

bool ScreenCastAccess::adopt(PortalHandshake handshake) {
    if (handshake.outcome != PortalHandshake::Outcome::started) {
        return false;
    }
    endStreams();
    sessionClosed_ = false;
    for (const PortalStream& stream : handshake.streams) {
        const std::string key =
            screenCastStreamKey(stream.id, stream.xPx, stream.yPx, stream.widthPx, stream.heightPx);
        displays_.push_back(
            {displayIdForKey(key), key, stream.xPx, stream.yPx, stream.widthPx, stream.heightPx});
        nodes_.push_back(stream.pipeWireNode);
    }
    try {
        streams_ = std::make_unique<PipeWireScreenStreams>(handshake.pipeWireFd, nodes_, nullptr);
    } catch (const CaptureError& error) {
        log(std::string("[ScreenCast] ") + error.what());
        endStreams();
        portal_->close();
        return false;
    }
    // Each grant's token replaces the last; a portal that gave none will not remember this grant,
    // and an older token would only stand for a grant it no longer has.
    if (handshake.restoreToken) {
        token_.store(*handshake.restoreToken);
    } else {
        token_.forget();
    }
    state_ = State::granted;
    log("[ScreenCast] Screen cast running: " + std::to_string(displays_.size()) + " monitor(s), portal version " +
        std::to_string(handshake.portalVersion) +
        (handshake.restoreToken ? ", restore token kept" : ", no restore token"));
    return true;
}

bool ScreenCastAccess::restore() {
    std::unique_lock lock(mutex_);
    const bool running = streams_ && !streams_->lostReason() && !sessionClosed_;
    if (running) {
        return true;
    }
    if (state_ == State::refused || state_ == State::asking) {
        return false;
    }
    const std::optional<std::string> token = token_.load();
    if (!token) {
        return false;
    }
    endStreams();
    log("[ScreenCast] Restoring the screen cast from the kept token");
    PortalHandshake handshake = portal_->startAndWait(token, kRestoreDeadline);
    // Response 2 ends a request in "some other way": what a portal answers when its back end is
    // gone (the compositor restarting) as well. Only a dialog the person cancelled (1) is their
    // answer; anything else is tried again later.
    if (handshake.outcome == PortalHandshake::Outcome::refused && handshake.response == 1) {
        log("[ScreenCast] Restoring the screen cast was cancelled (" + describe(handshake) + ")");
        state_ = State::refused;
        return false;
    }
    if (handshake.outcome == PortalHandshake::Outcome::refused) {
        log("[ScreenCast] Cannot restore the screen cast yet: " + describe(handshake));
        return false;
    }
    if (handshake.outcome == PortalHandshake::Outcome::failed && handshake.timedOut) {
        // The portal showed its dialog rather than restore (a monitor of the grant is gone, say):
        // it stays up, without a deadline of a restore, until the person answers. Retrying would
        // only show it again and again.
        log("[ScreenCast] The portal asks before it restores the screen cast; asking in the background");
        lock.unlock();
        request(nullptr);
        return false;
    }
    if (handshake.outcome == PortalHandshake::Outcome::failed) {
        log("[ScreenCast] Cannot restore the screen cast: " + describe(handshake));
        return false;
    }
    return adopt(std::move(handshake));
}

void ScreenCastAccess::request(std::function<void()> onGranted) {
    std::optional<std::string> token;
    {
        std::lock_guard lock(mutex_);
        // A request while the dialog is up (one a restore started) is answered by that dialog.
        if (onGranted) {
            onGranted_ = std::move(onGranted);
        }
        if (state_ == State::asking) {
            return;
        }
        state_ = State::asking;
        endStreams();
        token = token_.load();
    }
    log("[ScreenCast] Asking for screen capture access through the desktop portal");
    ask(token);
}

void ScreenCastAccess::ask(const std::optional<std::string>& token) {
    portal_->start(token, kRequestDeadline, [this, withToken = token.has_value()](PortalHandshake handshake) {
        bool granted = false;
        bool askWithoutToken = false;
        std::function<void()> onGranted;
        {
            std::lock_guard lock(mutex_);
            switch (handshake.outcome) {
                case PortalHandshake::Outcome::started:
                    granted = adopt(std::move(handshake));
                    if (!granted) {
                        state_ = State::notAsked;
                    }
                    onGranted = onGranted_;
                    break;
                case PortalHandshake::Outcome::refused:
                    log("[ScreenCast] Screen capture access was " +
                        std::string(handshake.response == 1 ? "cancelled" : "refused") + " (response " +
                        std::to_string(handshake.response) + ")");
                    state_ = State::refused;
                    break;
                case PortalHandshake::Outcome::failed:
                    // A portal that rejects the kept token (not one it gave, or a file changed by
                    // hand) would reject every request that offers it: ask once more without it.
                    if (withToken && !handshake.timedOut) {
                        log("[ScreenCast] The portal rejected the kept token (" + describe(handshake) +
                            "); asking without it");
                        token_.forget();
                        askWithoutToken = true;
                        break;
                    }
                    log("[ScreenCast] Cannot ask for screen capture access: " + describe(handshake));
                    state_ = State::notAsked;
                    break;
            }
        }
        if (askWithoutToken) {
            ask(std::nullopt);
        }
        if (granted && onGranted) {
            onGranted();
        }
    });
}

void ScreenCastAccess::endSession() {
    {
        std::lock_guard lock(mutex_);
        endStreams();
        if (state_ != State::asking) {
            state_ = State::notAsked;
        }
    }
    portal_->close();
}

std::vector<capture::DisplayInfo> ScreenCastAccess::displays() {
    if (!restore()) {
        std::lock_guard lock(mutex_);
        throw CaptureError(state_ == State::refused
                               ? "Wayland capture: screen capture access was refused"
                               : "Wayland capture: no screen cast (screen capture access not granted or "
                                 "the portal cannot restore it)");
    }
    std::lock_guard lock(mutex_);
    return displays_;
}

std::optional<capture::BgraImage> ScreenCastAccess::takeFrame(capture::DisplayId display) {
    std::lock_guard lock(mutex_);
    if (!streams_) {
        throw CaptureError("Wayland capture: the screen cast is not running");
    }
    if (sessionClosed_) {
        throw CaptureError("Wayland capture: the desktop closed the screen cast session");
    }
    for (std::size_t i = 0; i < displays_.size(); ++i) {
        if (displays_[i].id == display) {
            return streams_->takeFrame(nodes_[i]);
        }
    }
    return std::nullopt;  // a monitor of an earlier session: gone, as an unplugged one is
}

}  // namespace orvalen::platform
