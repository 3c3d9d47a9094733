// PythonInferenceWorkerRequests.cpp: the requests to a ready bridge (frames, text, pings), one line
// out and its reply line back, under the reply time-out that counts only the time the bridge can run.
#include "InferenceWorker.python.adapter.h"

#include "BridgeProtocol.h"
#include "PythonBridgeError.h"

#include <Foundation/Log.h>
#include <Language/ResponseParser.h>

#include <array>
#include <cmath>

namespace orvalen::bridge {
namespace {

std::chrono::steady_clock::duration timeoutDuration(double seconds) {
    constexpr double longest = 1e9;  // about 30 years: "never" in practice, and no overflow
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, longest)));
}

std::string wholeSecondsText(double seconds) {
    const double truncated = std::trunc(seconds);
    return std::to_string(std::isfinite(truncated) && std::fabs(truncated) < 9.2e18
                              ? static_cast<std::int64_t>(truncated)
                              : std::int64_t{0});
}

}  // namespace

asio::awaitable<std::vector<store::FrameDescription>> PythonInferenceWorker::analyzeFrames(
    std::vector<store::DbFrame> frames) {
    auto self = shared_from_this();
    co_return co_await onActor(
        [](PythonInferenceWorker* adapter,
           std::vector<store::DbFrame> frames) -> asio::awaitable<std::vector<store::FrameDescription>> {
            if (!adapter->ready_) {
                throw PythonBridgeError::notStarted();
            }
            if (frames.empty()) {
                co_return std::vector<store::FrameDescription>{};
            }
            const auto id = ++adapter->requestId_;
            std::pair<std::string, std::optional<store::VLMStats>> reply;
            try {
                reply = co_await adapter->sendAndReceive(vlmInferRequest(id, frames, adapter->maxTokens_),
                                                         "vlm_infer", id);
            } catch (const PythonBridgeError& error) {
                if (error.bridgeIsGone()) {
                    adapter->ready_ = false;
                }
                throw;
            }
            auto stats = std::move(reply.second);
            if (stats) {
                stats->batchSize = static_cast<std::int64_t>(frames.size());
            }
            auto descriptions = language::ResponseParser::parseInterleavedOutput(reply.first);
            for (auto& description : descriptions) {
                description.vlmStats = stats;
            }
            co_return descriptions;
        }(this, std::move(frames)));
}

asio::awaitable<std::string> PythonInferenceWorker::generateText(std::string prompt, int maxTokens) {
    auto self = shared_from_this();
    co_return co_await onActor([](PythonInferenceWorker* adapter, std::string prompt,
                                  int maxTokens) -> asio::awaitable<std::string> {
        if (!adapter->ready_) {
            throw PythonBridgeError::notStarted();
        }
        const auto id = ++adapter->requestId_;
        try {
            auto reply =
                co_await adapter->sendAndReceive(textInferRequest(id, prompt, maxTokens), "text_infer", id);
            co_return std::move(reply.first);
        } catch (const PythonBridgeError& error) {
            if (error.bridgeIsGone()) {
                adapter->ready_ = false;
            }
            throw;
        }
    }(this, std::move(prompt), maxTokens));
}

asio::awaitable<bool> PythonInferenceWorker::ping() {
    auto self = shared_from_this();
    co_return co_await onActor([](PythonInferenceWorker* adapter) -> asio::awaitable<bool> {
        if (!adapter->ready_) {
            co_return false;
        }
        const auto id = ++adapter->requestId_;
        co_await adapter->sendAndReceive(pingRequest(id), "ping", id);
        co_return true;
    }(this));
}

asio::awaitable<std::pair<std::string, std::optional<store::VLMStats>>> PythonInferenceWorker::sendAndReceive(
    nlohmann::json request, std::string method, std::int64_t id) {
    setState(BridgeState::generating, clock_.now(), method);
    std::exception_ptr failure;
    std::pair<std::string, std::optional<store::VLMStats>> reply;
    try {
        reply = co_await readReplyAfterSending(std::move(request), id);
    } catch (...) {
        failure = std::current_exception();
    }
    setState(BridgeState::idle, std::nullopt);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

// The reply time-out, counted only while the bridge can run. The model's work is idle-class by
// default (BridgeLaunchExperimentConfig.h): while the person's programs keep every processor busy the
// bridge gets almost none, and a batch that needs minutes of arithmetic would time out, count a
// failed try for its frames and get the bridge restarted, for having made way. So the time-out is
// counted in slices, and a slice in which the bridge's threads waited for a processor longer than
// they ran (and for more than a quarter of the slice, summed over its threads), or in which the bridge
// was ready to run at both ends yet ran for less than a quarter of it, does not count. A bridge that
// hangs still times out, asleep or spinning on a processor it gets; one whose times cannot be read is timed
// by the clock alone. On the strand.
struct PythonInferenceWorker::ReplyDeadline {
    ReplyDeadline(const Strand& strand, std::chrono::steady_clock::duration timeout)
        : timer(strand), left(timeout) {}
    asio::steady_timer timer;
    std::chrono::steady_clock::duration left;  // of the time-out, still to count
    std::optional<ProcessorTimes> last;        // the bridge's times when the slice began
    bool active = true;
    bool expired = false;
    bool saidHeldBack = false;
};

void PythonInferenceWorker::armReplyDeadline(std::shared_ptr<ReplyDeadline> deadline, pid_t bridge) {
    const auto slice = std::min<std::chrono::steady_clock::duration>(deadline->left, timings_.replySlice);
    deadline->timer.expires_after(slice);
    deadline->timer.async_wait([self = shared_from_this(), deadline, bridge,
                                slice](std::error_code timerError) {
        if (timerError || !deadline->active) {
            return;
        }
        const auto now = bridge > 0 ? self->timings_.processorTimes(bridge) : std::nullopt;
        bool heldBack = false;
        if (deadline->last && now) {
            // Waiting counts in earnest only beyond a quarter of the slice: a bridge that sleeps
            // waits a few microseconds whenever it wakes, and runs even less. A bridge that other
            // programs keep waiting longer than a slice shows no wait yet (the kernel adds it when the
            // bridge runs at last): it was ready to run at both ends and ran for less than a quarter.
            const ProcessorTimes between = processorTimeBetween(*deadline->last, *now);
            const auto waited = between.waiting;
            const auto ran = between.running;
            const bool waitsStill = deadline->last->runnable && now->runnable && ran * 4 < slice;
            heldBack = (waited > ran && waited * 4 > slice) || waitsStill;
        }
        deadline->last = now;
        if (!heldBack) {
            deadline->left -= slice;
        } else if (!deadline->saidHeldBack) {
            deadline->saidHeldBack = true;
            log("[PythonBridge] The bridge waits for a processor (other programs keep them busy); its reply "
                "time-out counts only the time it can run");
        }
        if (deadline->left <= std::chrono::steady_clock::duration::zero()) {
            deadline->expired = true;
            if (self->socket_) {
                std::error_code ignored;
                self->socket_->cancel(ignored);
            }
            return;
        }
        self->armReplyDeadline(deadline, bridge);
    });
}

PythonBridgeError PythonInferenceWorker::goneUnderRequest() const {
    std::lock_guard lock(pidMutex_);
    return endAsked_ ? PythonBridgeError::stopped() : PythonBridgeError::bridgeDiedDuringRequest();
}

asio::awaitable<std::pair<std::string, std::optional<store::VLMStats>>>
PythonInferenceWorker::readReplyAfterSending(nlohmann::json request, std::int64_t id) {
    if (!socket_) {
        throw PythonBridgeError::notStarted();
    }
    const auto line = encodeRequestLine(request);
    std::error_code error;
    co_await asio::async_write(*socket_, asio::buffer(line),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        throw goneUnderRequest();  // the bridge has gone away
    }
    const auto timedOut = [this] {
        log("[PythonBridge] Inference timed out after " + wholeSecondsText(inferenceTimeout_) + "s");
        return PythonBridgeError::inferenceTimeout(inferenceTimeout_);
    };
    if (inferenceTimeout_ <= 0) {
        throw timedOut();
    }
    // The deadline cancels the read; `active` keeps a late timer from touching the next request.
    auto deadline = std::make_shared<ReplyDeadline>(strand_, timeoutDuration(inferenceTimeout_));
    const pid_t bridge = bridgePID();
    deadline->last = bridge > 0 ? timings_.processorTimes(bridge) : std::nullopt;
    armReplyDeadline(deadline, bridge);
    struct Deactivate {
        std::shared_ptr<ReplyDeadline> deadline;
        ~Deactivate() {
            deadline->active = false;
            deadline->timer.cancel();
        }
    } deactivate{deadline};

    LineAssembler lines;
    std::array<char, 65536> buffer;
    for (;;) {
        if (!socket_) {
            throw goneUnderRequest();
        }
        const auto got = co_await socket_->async_read_some(asio::buffer(buffer),
                                                           asio::redirect_error(asio::use_awaitable, error));
        if (deadline->expired) {
            throw timedOut();
        }
        if (error || got == 0) {
            throw goneUnderRequest();
        }
        for (const auto& replyLine : lines.append(std::string_view(buffer.data(), got))) {
            auto reply = readReplyLine(replyLine, id, modelId_);
            if (!reply) {
                continue;
            }
            if (auto* failed = std::get_if<ErrorReply>(&*reply)) {
                throw PythonBridgeError::inferenceError(failed->reason);
            }
            auto& final = std::get<FinalReply>(*reply);
            co_return std::make_pair(std::move(final.text), std::move(final.stats));
        }
    }
}

}  // namespace orvalen::bridge
