// PythonSetupProcessRunner.cpp: PythonSetup::runProcess, which runs every command of the managed
// environment's set-up (interpreter version, venv creation, pip, import checks).
//
// The launch runs on a thread of its own, since starting a program can hang (an executable on a
// file system that does not answer), and races the deadline at a LaunchGate: whichever gets there
// first decides. A process whose launch completes after its deadline is killed and reaped by that
// thread. While the child runs, its reader threads fill one DataAccumulator per stream, and the call
// waits for whichever comes first: the child's end, which its reaper thread reports through a
// Notice, or the deadline on the TaskClock. Nothing blocks the awaiting coroutine's thread.
#include "PythonSetup.h"

#include "PythonSetupError.h"

#include <Foundation/DataAccumulator.h>
#include <Foundation/Log.h>
#include <OrvalenFoundation/Utf8.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orvalen::setup {
namespace {

// Something another thread makes true once for good (the launch was decided, the child has ended),
// for a coroutine to wait on. Everything but the link runs on the waiting coroutine's executor, a
// strand: notify() posts there, so the flag and the timer that wakes the waiter need no lock. The
// link is all another thread holds; the Notice cuts it when it goes, so a thread that comes late (a
// launch completing after its time-out, a released child's reaper) never reaches an executor that
// may be gone.
class Notice {
public:
    explicit Notice(const asio::any_io_executor& strand)
        : strand_(strand), wakeUp_(strand, asio::steady_timer::time_point::max()), link_(std::make_shared<Link>(this)) {}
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
    bool notified_ = false;       // strand
    asio::steady_timer wakeUp_;  // strand; never expires, cancelled to wake the waiter
    const std::shared_ptr<Link> link_;
};

// Where the launching thread and the waiting call meet. The first to arrive decides: the thread
// with the launch's outcome (offer), or the call giving up on it (claim: time-out, cancellation, or
// its frame destroyed). The one that comes second learns it was too late.
class LaunchGate {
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

// Gives up on the launch when the call leaves it, however it leaves (its frame may be destroyed
// unfinished when the recorder stops): a process that starts later is then killed.
class ClaimsGate {
public:
    explicit ClaimsGate(std::shared_ptr<LaunchGate> gate) : gate_(std::move(gate)) {}
    ~ClaimsGate() { gate_->claim(); }
    ClaimsGate(const ClaimsGate&) = delete;
    ClaimsGate& operator=(const ClaimsGate&) = delete;

private:
    std::shared_ptr<LaunchGate> gate_;
};

enum class WaitEnd { notified, timeElapsed, cancelled };

asio::awaitable<bool> isCancelled() {
    co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

// Waits for the notice or for `limit` to pass on the clock, whichever comes first.
asio::awaitable<WaitEnd> waitForNotice(Notice& notice, TaskClock& clock, Clock::Duration limit) {
    using namespace asio::experimental::awaitable_operators;
    std::exception_ptr failure;
    try {
        const auto first = co_await (notice.wait() || clock.sleepFor(std::max(limit, Clock::Duration::zero())));
        co_return first.index() == 0 ? WaitEnd::notified : WaitEnd::timeElapsed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await isCancelled()) {
        co_return WaitEnd::cancelled;  // both waits were cut short by the caller's cancellation
    }
    std::rethrow_exception(failure);
}

asio::system_error cancellation() {
    return asio::system_error(asio::error::operation_aborted);
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : " ") + words[i];
    }
    return text;
}

// One call of runProcess: what it runs, what it has gathered, and the child once it runs.
class CommandRun {
public:
    CommandRun(ProcessRunContext context, std::filesystem::path executable, std::vector<std::string> arguments,
               std::chrono::duration<double> timeout)
        : context_(context),
          executable_(std::move(executable)),
          arguments_(std::move(arguments)),
          name_(executable_.string()),
          seconds_(static_cast<std::int64_t>(timeout.count())),
          timeout_(std::chrono::duration_cast<Clock::Duration>(timeout)) {}

    asio::awaitable<ProcessOutput> run();

private:
    asio::awaitable<std::unique_ptr<Subprocess>> launch();
    asio::awaitable<void> waitForEnd(Subprocess& child, Notice& exited);
    // Waits until the child has ended or `limit` has passed; a cancellation does not cut it short.
    asio::awaitable<void> giveTime(Subprocess& child, Notice& exited, Clock::Duration limit);
    asio::awaitable<void> endTimedOutRun(std::unique_ptr<Subprocess> child, Notice& exited);
    ProcessOutput collectOutput(Subprocess& child);

    ProcessRunContext context_;
    const std::filesystem::path executable_;
    const std::vector<std::string> arguments_;
    const std::string name_;
    const std::int64_t seconds_;
    const Clock::Duration timeout_;
    Clock::TimePoint deadline_;
    const std::shared_ptr<DataAccumulator> stdout_ = std::make_shared<DataAccumulator>();
    const std::shared_ptr<DataAccumulator> stderr_ = std::make_shared<DataAccumulator>();
};

asio::awaitable<ProcessOutput> CommandRun::run() {
    // The signal ladder of a timed-out run is not cut short by a cancellation, so this coroutine
    // must be able to wait on after one: it checks for cancellation itself after each wait.
    co_await asio::this_coro::throw_if_cancelled(false);
    log("[PythonSetup] Launching: " + name_ + " " + joined(arguments_));
    deadline_ = context_.clock.now() + timeout_;
    auto child = co_await launch();

    Notice exited(co_await asio::this_coro::executor);
    child->onExit(exited.notifier());
    // Both pipes are read while the child runs, so a child that writes much never stalls.
    child->startReaders({
        .onStdout = [out = stdout_](std::string_view chunk) { out->append(chunk); },
        .onStderr = [err = stderr_](std::string_view chunk) { err->append(chunk); },
    });
    log("[PythonSetup] Launched: " + name_ + " (PID: " + std::to_string(child->pid()) + ")");

    co_await waitForEnd(*child, exited);
    if (!child->hasExited()) {
        if (co_await isCancelled()) {
            // The caller does not wait for the end; the child is still reaped, in the background.
            Subprocess::release(std::move(child), context_.grace.afterTerminate);
            throw cancellation();
        }
        co_await endTimedOutRun(std::move(child), exited);  // throws processTimedOut
    }
    co_return collectOutput(*child);
}

asio::awaitable<std::unique_ptr<Subprocess>> CommandRun::launch() {
    Notice decided(co_await asio::this_coro::executor);
    auto gate = std::make_shared<LaunchGate>(decided.notifier());
    const ClaimsGate claimsGate(gate);
    Subprocess::Launch launch{executable_, arguments_, currentEnvironmentEntries(), StandardInput::inherited};
    // Detached: the call must not wait for a launch that hangs. The thread owns what it uses but the
    // spawner, which outlives every call by contract. It does not log: it may outlive the recorder's
    // orderly exit, and the log with it.
    std::thread([gate, &spawner = context_.spawner, launch = std::move(launch)] {
        std::unique_ptr<Subprocess> child;
        std::exception_ptr error;
        try {
            child = spawner.spawn(launch);
        } catch (...) {
            error = std::current_exception();
        }
        if (!gate->offer(child, error)) {
            child.reset();  // started after the call gave up on it: killed and reaped
        }
    }).detach();

    const auto waited = co_await waitForNotice(decided, context_.clock, deadline_ - context_.clock.now());
    if (gate->claim()) {
        if (waited == WaitEnd::cancelled) {
            throw cancellation();
        }
        log("[PythonSetup] Process timed out during launch after " + std::to_string(seconds_) + "s (PID: 0): " +
            name_);
        throw PythonSetupError::processTimedOut(name_, seconds_, TimeoutPhase::launch);
    }
    auto [child, error] = gate->take();
    if (error) {
        std::rethrow_exception(error);  // the launch's own error, unchanged and not logged
    }
    if (waited == WaitEnd::cancelled || co_await isCancelled()) {
        Subprocess::release(std::move(child), context_.grace.afterTerminate);
        throw cancellation();
    }
    co_return std::move(child);
}

asio::awaitable<void> CommandRun::waitForEnd(Subprocess& child, Notice& exited) {
    // A cancellation that came while nothing was awaited is seen only in the state.
    while (!child.hasExited() && !co_await isCancelled()) {
        const auto now = context_.clock.now();
        if (now >= deadline_) {
            co_return;
        }
        co_await waitForNotice(exited, context_.clock, deadline_ - now);
    }
}

asio::awaitable<void> CommandRun::giveTime(Subprocess& child, Notice& exited, Clock::Duration limit) {
    const auto end = context_.clock.now() + limit;
    while (!child.hasExited()) {
        const auto now = context_.clock.now();
        if (now >= end) {
            co_return;
        }
        co_await waitForNotice(exited, context_.clock, end - now);
    }
}

asio::awaitable<void> CommandRun::endTimedOutRun(std::unique_ptr<Subprocess> child, Notice& exited) {
    log("[PythonSetup] Process timed out during execution after " + std::to_string(seconds_) +
        "s (PID: " + std::to_string(child->pid()) + "): " + name_);
    child->closeOutput();
    child->signal(SIGTERM);
    co_await giveTime(*child, exited, context_.grace.afterTerminate);
    if (!child->hasExited()) {
        child->signal(SIGINT);
        co_await giveTime(*child, exited, context_.grace.afterInterrupt);
    }
    if (!child->hasExited()) {
        child->signal(SIGKILL);
        co_await giveTime(*child, exited, context_.grace.afterKill);
    }
    if (!child->hasExited()) {
        log("[PythonSetup] Process still running after SIGKILL (PID: " + std::to_string(child->pid()) +
            "), reaping it in the background: " + name_);
        Subprocess::release(std::move(child), std::chrono::milliseconds::zero());
    }
    throw PythonSetupError::processTimedOut(name_, seconds_, TimeoutPhase::execution);
}

ProcessOutput CommandRun::collectOutput(Subprocess& child) {
    const int status = child.terminationStatus().value_or(0);
    log("[PythonSetup] Process exited: " + name_ + " status=" + std::to_string(status));
    child.stopReaders();
    // Not waiting for the end of the pipes: a grandchild may hold them open for as long as it runs.
    log("[PythonSetup] Draining process output without waiting for EOF: " + name_);
    stdout_->append(child.readAvailable(Subprocess::Stream::standardOutput));
    stderr_->append(child.readAvailable(Subprocess::Stream::standardError));
    log("[PythonSetup] Output drain complete: stdoutBytes=" + std::to_string(stdout_->totalBytes()) +
        " stderrBytes=" + std::to_string(stderr_->totalBytes()));
    child.closeOutput();
    return ProcessOutput{status, toValidUtf8(stdout_->collect()), toValidUtf8(stderr_->collect())};
}

// Beyond this a time-out means "no deadline" in practice; it keeps the deadline representable.
constexpr std::chrono::duration<double> kLongestTimeout = std::chrono::hours(24 * 365 * 100);

}  // namespace

asio::awaitable<ProcessOutput> PythonSetup::runProcess(ProcessRunContext context, std::filesystem::path executable,
                                                       std::vector<std::string> arguments,
                                                       std::chrono::duration<double> timeout) {
    if (!std::isfinite(timeout.count()) || timeout.count() < 0) {
        throw std::invalid_argument("runProcess: the time-out must be finite and not negative");
    }
    auto run = std::make_shared<CommandRun>(context, std::move(executable), std::move(arguments),
                                            std::min(timeout, kLongestTimeout));
    // A coroutine of its own, so that its way of treating cancellation stays its own (the caller's
    // cancellation still reaches it), on a strand, since its waits race two operations whose
    // cancellation must not run concurrently with them on a pool of threads.
    co_return co_await asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor), run->run(),
                                      asio::use_awaitable);
}

}  // namespace orvalen::setup
