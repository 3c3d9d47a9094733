// ChildRun.cpp: see ChildRun.h. The launch races the deadline at a LaunchGate: whichever gets
// there first decides. The child's end and the end of both streams come as Notices from the
// reaper and reader threads; every wait races one of them against the TaskClock.
#include "ChildRun.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace orvalen {

// Something another thread makes true once for good (the launch was decided, the child has ended),
// for a coroutine to wait on. Everything but the link runs on the waiting coroutine's executor, a
// strand: notify() posts there, so the flag and the timer that wakes the waiter need no lock. The
// link is all another thread holds; the Notice cuts it when it goes, so a thread that comes late (a
// launch completing after its time-out, a released child's reaper) never reaches an executor that
// may be gone.
class ChildRun::Notice {
public:
    explicit Notice(const asio::any_io_executor& strand)
        : strand_(strand),
          wakeUp_(strand, asio::steady_timer::time_point::max()),
          link_(std::make_shared<Link>(this)) {}
    ~Notice() {
        std::lock_guard lock(link_->mutex);
        link_->notice = nullptr;
    }
    Notice(const Notice&) = delete;
    Notice& operator=(const Notice&) = delete;

    // For another thread: makes the notice true, or does nothing once it is gone.
    std::function<void()> notifier() const {
        // Holds no executor: a copy of it would outlive the Notice in that thread.
        return [link = link_] {
            std::lock_guard lock(link->mutex);
            if (link->notice == nullptr) {
                return;
            }
            asio::post(link->notice->strand_, [link] {
                std::lock_guard lock(link->mutex);  // on the strand: the Notice cannot go meanwhile
                if (link->notice != nullptr) {
                    link->notice->notified_ = true;
                    link->notice->wakeUp_.cancel();
                }
            });
        };
    }
    bool isNotified() const { return notified_; }
    // Returns once the notice is true; throws operation_aborted when the wait is cancelled first.
    asio::awaitable<void> wait() {
        if (!notified_) {
            asio::error_code ignored;
            co_await wakeUp_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        if (!notified_) {
            throw asio::system_error(asio::error::operation_aborted);
        }
    }

private:
    struct Link {
        explicit Link(Notice* notice) : notice(notice) {}
        std::mutex mutex;
        Notice* notice;  // guarded by mutex
    };

    const asio::any_io_executor strand_;
    bool notified_ = false;      // strand
    asio::steady_timer wakeUp_;  // strand; never expires, cancelled to wake the waiter
    const std::shared_ptr<Link> link_;
};

// Where the launching thread and the waiting call meet. The first to arrive decides: the thread
// with the launch's outcome (offer), or the call giving up on it (claim: time-out, cancellation, or
// its frame destroyed). The one that comes second learns it was too late.
class ChildRun::LaunchGate {
public:
    explicit LaunchGate(std::function<void()> notifyDecided) : notifyDecided_(std::move(notifyDecided)) {}

    // The launching thread: true when the outcome was taken (the child moved out of `child`).
    bool offer(std::unique_ptr<Subprocess>& child, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (done_) {
            return false;
        }
        done_ = true;
        child_ = std::move(child);
        error_ = std::move(error);
        notifyDecided_();
        return true;
    }
    // The waiting call: true when it got here first, so the launch's outcome will be dropped.
    bool claim() {
        std::lock_guard lock(mutex_);
        return !std::exchange(done_, true);
    }
    // After a lost claim(): the outcome the launching thread offered.
    std::pair<std::unique_ptr<Subprocess>, std::exception_ptr> take() {
        std::lock_guard lock(mutex_);
        return {std::move(child_), std::move(error_)};
    }

private:
    std::mutex mutex_;
    bool done_ = false;                  // guarded by mutex_
    std::unique_ptr<Subprocess> child_;  // guarded by mutex_
    std::exception_ptr error_;           // guarded by mutex_
    const std::function<void()> notifyDecided_;
};

namespace {

enum class WaitEnd { notified, timeElapsed, cancelled };

// Waits for the wait to finish or for `limit` to pass on the clock, whichever comes first.
asio::awaitable<WaitEnd> raceClock(asio::awaitable<void> wait, TaskClock& clock, Clock::Duration limit) {
    using namespace asio::experimental::awaitable_operators;
    std::exception_ptr failure;
    try {
        const auto first =
            co_await (std::move(wait) || clock.sleepFor(std::max(limit, Clock::Duration::zero())));
        co_return first.index() == 0 ? WaitEnd::notified : WaitEnd::timeElapsed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await ChildRun::isCancelled()) {
        co_return WaitEnd::cancelled;  // both waits were cut short by the caller's cancellation
    }
    std::rethrow_exception(failure);
}

}  // namespace

ChildRun::ChildRun(ProcessRunContext context, Clock::Duration timeout, const asio::any_io_executor& strand)
    : context_(context),
      deadline_(context.clock.now() + timeout),
      exited_(std::make_unique<Notice>(strand)),
      streamsEnded_(std::make_unique<Notice>(strand)) {}

ChildRun::~ChildRun() {
    if (gate_) {
        gate_->claim();  // the frame may go unfinished when the recorder stops
    }
}

asio::awaitable<bool> ChildRun::isCancelled() {
    co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

asio::awaitable<ChildRun::Outcome> ChildRun::launch(Subprocess::Launch program) {
    Notice decided(co_await asio::this_coro::executor);
    gate_ = std::make_shared<LaunchGate>(decided.notifier());
    // Detached: the call must not wait for a launch that hangs. The thread owns what it uses but the
    // spawner, which outlives every call by contract. It does not log: it may outlive the recorder's
    // orderly exit, and the log with it.
    std::thread([gate = gate_, &spawner = context_.spawner, program = std::move(program)] {
        std::unique_ptr<Subprocess> child;
        std::exception_ptr error;
        try {
            child = spawner.spawn(program);
        } catch (...) {
            error = std::current_exception();
        }
        if (!gate->offer(child, error)) {
            child.reset();  // started after the call gave up on it: killed and reaped
        }
    }).detach();

    const auto waited = co_await raceClock(decided.wait(), context_.clock, deadline_ - context_.clock.now());
    if (gate_->claim()) {
        co_return waited == WaitEnd::cancelled ? Outcome::cancelled : Outcome::deadlinePassed;
    }
    auto [child, error] = gate_->take();
    if (error) {
        std::rethrow_exception(error);
    }
    if (waited == WaitEnd::cancelled || co_await isCancelled()) {
        Subprocess::release(std::move(child), context_.grace.afterTerminate);
        co_return Outcome::cancelled;
    }
    child_ = std::move(child);
    child_->onExit(exited_->notifier());
    co_return Outcome::done;
}

void ChildRun::startReading() {
    // Both end handlers run once, on the reader threads; the second one says both streams are over.
    auto endsLeft = std::make_shared<std::atomic<int>>(2);
    auto streamEnded = [endsLeft, notify = streamsEnded_->notifier()] {
        if (endsLeft->fetch_sub(1) == 1) {
            notify();
        }
    };
    // Both pipes are read while the child runs, so a child that writes much never stalls.
    child_->startReaders({
        .onStdout = [out = stdout_](std::string_view chunk) { out->append(chunk); },
        .onStdoutEnd = streamEnded,
        .onStderr = [err = stderr_](std::string_view chunk) { err->append(chunk); },
        .onStderrEnd = streamEnded,
    });
}

asio::awaitable<ChildRun::Outcome> ChildRun::waitForEnd() {
    while (!child_->hasExited()) {
        if (co_await isCancelled()) {
            co_return Outcome::cancelled;
        }
        const auto now = context_.clock.now();
        if (now >= deadline_) {
            co_return Outcome::deadlinePassed;
        }
        if (co_await raceClock(exited_->wait(), context_.clock, deadline_ - now) == WaitEnd::cancelled) {
            co_return Outcome::cancelled;
        }
    }
    co_return Outcome::done;
}

asio::awaitable<void> ChildRun::giveTime(Clock::Duration limit) {
    const auto end = context_.clock.now() + limit;
    while (!child_->hasExited()) {
        const auto now = context_.clock.now();
        if (now >= end) {
            co_return;
        }
        co_await raceClock(exited_->wait(), context_.clock, end - now);
    }
}

asio::awaitable<bool> ChildRun::climbSignalLadder() {
    child_->signal(SIGTERM);
    co_await giveTime(context_.grace.afterTerminate);
    if (!child_->hasExited()) {
        child_->signal(SIGINT);
        co_await giveTime(context_.grace.afterInterrupt);
    }
    if (!child_->hasExited()) {
        child_->signal(SIGKILL);
        co_await giveTime(context_.grace.afterKill);
    }
    co_return child_->hasExited();
}

asio::awaitable<void> ChildRun::finishReading(Clock::Duration bound) {
    if (bound > Clock::Duration::zero() && !streamsEnded_->isNotified()) {
        co_await raceClock(streamsEnded_->wait(), context_.clock, bound);
    }
    child_->stopReaders();
    // Not waiting for the end of the pipes any longer: a grandchild may hold them open for as long as it
    // runs.
    stdout_->append(child_->readAvailable(Subprocess::Stream::standardOutput));
    stderr_->append(child_->readAvailable(Subprocess::Stream::standardError));
    child_->closeOutput();
}

void ChildRun::abandon(std::chrono::milliseconds grace) {
    Subprocess::release(std::move(child_), grace);
}

}  // namespace orvalen
