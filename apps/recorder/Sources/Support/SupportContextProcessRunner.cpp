// SupportContextProcessRunner.cpp: SupportContextClient::runProcess, the query tool's run for the
// support page. A ChildRun launches it and reads both streams; this file decides what each outcome
// means here: a time-out or a cancellation ends the child through the signal ladder, a time-out is
// no error but an exit status, and the streams get a bounded last read.
#include "SupportContextClient.h"

#include <OrvalenFoundation/Utf8.h>

#include <cmath>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace orvalen::support {
namespace {

// Beyond this a time-out means "no deadline" in practice; it keeps the deadline representable.
constexpr std::chrono::duration<double> kLongestTimeout = std::chrono::hours(24 * 365 * 100);

std::string utf8OrEmpty(std::string bytes) {
    return isValidUtf8(bytes) ? std::move(bytes) : std::string();
}

asio::awaitable<ProcessOutput> runToTheEnd(ProcessRunContext context, std::filesystem::path executable,
                                           std::vector<std::string> arguments,
                                           std::chrono::duration<double> timeout) {
    // The ladder is not cut short by a cancellation, so this coroutine must be able to wait on after
    // one: it checks for cancellation itself after each wait.
    co_await asio::this_coro::throw_if_cancelled(false);
    ChildRun run(context, std::chrono::duration_cast<Clock::Duration>(timeout),
                 co_await asio::this_coro::executor);
    Subprocess::Launch program{std::move(executable), std::move(arguments), currentEnvironmentEntries(),
                               StandardInput::inherited};
    switch (co_await run.launch(std::move(program))) {
        case ChildRun::Outcome::done:
            break;
        case ChildRun::Outcome::cancelled:
            throw asio::system_error(asio::error::operation_aborted);
        case ChildRun::Outcome::deadlinePassed:
            throw std::runtime_error("the program did not start within " +
                                     std::to_string(static_cast<long long>(timeout.count())) + " seconds");
    }
    run.startReading();

    const ChildRun::Outcome ended = co_await run.waitForEnd();
    bool stillRunning = false;
    if (ended != ChildRun::Outcome::done) {
        stillRunning = !co_await run.climbSignalLadder();
    }
    // A child the kernel cannot end yet is reaped in the background; it ended by SIGKILL.
    co_await run.finishReading(
        stillRunning ? Clock::Duration::zero()
                     : std::chrono::duration_cast<Clock::Duration>(SupportContextClient::kFinalDrainLimit));
    const int status = stillRunning ? SIGKILL : run.child().terminationStatus().value_or(SIGKILL);
    ProcessOutput output{status, utf8OrEmpty(run.standardOutput().collect()),
                         utf8OrEmpty(run.standardError().collect())};
    if (stillRunning) {
        run.abandon(std::chrono::milliseconds::zero());
    }
    if (ended == ChildRun::Outcome::cancelled) {
        throw asio::system_error(asio::error::operation_aborted);
    }
    co_return output;
}

}  // namespace

asio::awaitable<ProcessOutput> SupportContextClient::runProcess(ProcessRunContext context,
                                                                std::filesystem::path executable,
                                                                std::vector<std::string> arguments,
                                                                std::chrono::duration<double> timeout) {
    if (!std::isfinite(timeout.count()) || timeout.count() < 0) {
        throw std::invalid_argument("runProcess: the time-out must be finite and not negative");
    }
    // A coroutine of its own, so that its way of treating cancellation stays its own (the caller's
    // cancellation still reaches it), on a strand, since its waits race two operations whose
    // cancellation must not run concurrently with them on a pool of threads.
    co_return co_await asio::co_spawn(
        asio::make_strand(co_await asio::this_coro::executor),
        runToTheEnd(context, std::move(executable), std::move(arguments), std::min(timeout, kLongestTimeout)),
        asio::use_awaitable);
}

}  // namespace orvalen::support
