// PythonSetupProcessRunner.cpp: PythonSetup::runProcess, which runs every command of the managed
// environment's set-up (interpreter version, venv creation, pip, import checks).
//
// A ChildRun does the launch (on a thread of its own, racing the deadline), reads both streams
// while the child runs and waits for whichever comes first: the child's end or the deadline on the
// TaskClock. This file decides what each outcome means here: a time-out is an error, a cancelled
// caller does not wait for the child, and every step is logged. Nothing blocks the awaiting
// coroutine's thread.
#include "PythonSetup.h"

#include "PythonSetupError.h"

#include <Foundation/ChildRun.h>
#include <Foundation/Log.h>
#include <OrvalenFoundation/Utf8.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

namespace orvalen::setup {
namespace {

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

// One call of runProcess: what it runs, and how each outcome of the run is told and reported.
class CommandRun {
public:
    CommandRun(ProcessRunContext context, std::filesystem::path executable,
               std::vector<std::string> arguments, std::chrono::duration<double> timeout)
        : context_(context),
          executable_(std::move(executable)),
          arguments_(std::move(arguments)),
          name_(executable_.string()),
          seconds_(static_cast<std::int64_t>(timeout.count())),
          timeout_(std::chrono::duration_cast<Clock::Duration>(timeout)) {}

    asio::awaitable<ProcessOutput> run();

private:
    asio::awaitable<void> endTimedOutRun(ChildRun& run);
    asio::awaitable<ProcessOutput> collectOutput(ChildRun& run);

    ProcessRunContext context_;
    const std::filesystem::path executable_;
    const std::vector<std::string> arguments_;
    const std::string name_;
    const std::int64_t seconds_;
    const Clock::Duration timeout_;
};

asio::awaitable<ProcessOutput> CommandRun::run() {
    // The signal ladder of a timed-out run is not cut short by a cancellation, so this coroutine
    // must be able to wait on after one: it checks for cancellation itself after each wait.
    co_await asio::this_coro::throw_if_cancelled(false);
    log("[PythonSetup] Launching: " + name_ + " " + joined(arguments_));
    ChildRun run(context_, timeout_, co_await asio::this_coro::executor);
    Subprocess::Launch program{executable_, arguments_, currentEnvironmentEntries(),
                               StandardInput::inherited};
    // A venv creation or pip install that outlived a crashed recorder would go on writing into the
    // environment while the next start discards and builds it again, without the asset lock.
    program.parentDeathSignal = SIGKILL;
    // The launch's own error passes unchanged and is not logged.
    switch (co_await run.launch(std::move(program))) {
        case ChildRun::Outcome::done:
            break;
        case ChildRun::Outcome::cancelled:
            throw cancellation();
        case ChildRun::Outcome::deadlinePassed:
            log("[PythonSetup] Process timed out during launch after " + std::to_string(seconds_) +
                "s (PID: 0): " + name_);
            throw PythonSetupError::processTimedOut(name_, seconds_, TimeoutPhase::launch);
    }
    run.startReading();
    log("[PythonSetup] Launched: " + name_ + " (PID: " + std::to_string(run.child().pid()) + ")");

    switch (co_await run.waitForEnd()) {
        case ChildRun::Outcome::done:
            break;
        case ChildRun::Outcome::cancelled:
            // The caller does not wait for the end; the child is still reaped, in the background.
            run.abandon(context_.grace.afterTerminate);
            throw cancellation();
        case ChildRun::Outcome::deadlinePassed:
            co_await endTimedOutRun(run);  // throws processTimedOut
    }
    co_return co_await collectOutput(run);
}

asio::awaitable<void> CommandRun::endTimedOutRun(ChildRun& run) {
    const std::string pid = std::to_string(run.child().pid());
    log("[PythonSetup] Process timed out during execution after " + std::to_string(seconds_) +
        "s (PID: " + pid + "): " + name_);
    // What it printed is not returned: a child that writes on gets SIGPIPE.
    run.child().closeOutput();
    if (!co_await run.climbSignalLadder()) {
        log("[PythonSetup] Process still running after SIGKILL (PID: " + pid +
            "), reaping it in the background: " + name_);
        run.abandon(std::chrono::milliseconds::zero());
    }
    throw PythonSetupError::processTimedOut(name_, seconds_, TimeoutPhase::execution);
}

asio::awaitable<ProcessOutput> CommandRun::collectOutput(ChildRun& run) {
    const int status = run.child().terminationStatus().value_or(0);
    log("[PythonSetup] Process exited: " + name_ + " status=" + std::to_string(status));
    log("[PythonSetup] Draining process output without waiting for EOF: " + name_);
    co_await run.finishReading(Clock::Duration::zero());
    log("[PythonSetup] Output drain complete: stdoutBytes=" +
        std::to_string(run.standardOutput().totalBytes()) +
        " stderrBytes=" + std::to_string(run.standardError().totalBytes()));
    co_return ProcessOutput{status, toValidUtf8(run.standardOutput().collect()),
                            toValidUtf8(run.standardError().collect())};
}

// Beyond this a time-out means "no deadline" in practice; it keeps the deadline representable.
constexpr std::chrono::duration<double> kLongestTimeout = std::chrono::hours(24 * 365 * 100);

}  // namespace

asio::awaitable<ProcessOutput> PythonSetup::runProcess(ProcessRunContext context,
                                                       std::filesystem::path executable,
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
