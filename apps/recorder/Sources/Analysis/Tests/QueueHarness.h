// QueueHarness.h: one inference queue on the test's own io_context, with a fake worker, a fake
// energy policy, a ManualTaskClock, a recording tracer and a log capture. Tests step the loop by
// hand (run()) and move time with the clock; nothing sleeps for real.
#pragma once

#include "QueueFakes.h"

#include <Analysis/InferenceQueue.h>
#include <Foundation/Tracing.h>

#include <OrvalenTestSupport/RunBlocking.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/RecordingTraceSink.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <asio.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::analysis::testing {

using orvalen::testing::ManualTaskClock;
using orvalen::testing::RecordingTraceSink;
using orvalen::testing::ScopedLogCapture;
using Priority = InferenceQueue::Priority;

}  // namespace orvalen::analysis::testing

namespace orvalen::analysis {
inline void PrintTo(const QueueSnapshot& snapshot, std::ostream* out) {
    *out << describe(snapshot);
}
}  // namespace orvalen::analysis

namespace orvalen::analysis::testing {

// The outcome of one submission, filled in when the caller resumes.
template <typename T>
struct Outcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;

    bool cancelled() const { return finished && error && isCancellation(error); }
    // The cause of the InferenceWorkerError the caller received, if that is what it received.
    std::optional<InferenceWorkerError::Cause> workerError() const {
        if (!error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const InferenceWorkerError& workerError) {
            return workerError.cause();
        } catch (...) {
            return std::nullopt;
        }
    }
};

class QueueHarness {
public:
    // Destroyed bottom-up: the queue first, then the clock (destroying the coroutines still asleep
    // on it while their io_context exists), then the io_context, and the sinks last.
    RecordingTraceSink traceSink;
    Tracer tracer{true, traceSink};
    ScopedLogCapture logs;
    FakeEnergyPolicy policy;
    asio::io_context context;
    ManualTaskClock clock;
    FakeWorker worker{clock};
    std::vector<std::string> ran;  // names of the jobs in the order they started
    std::unique_ptr<InferenceQueue> queue;

    struct Options {
        std::int64_t maxRealtimeStreak = 10;
        int maxRestartAttempts = 5;
        bool withWorker = true;
    };
    explicit QueueHarness(Options options) { make(options); }
    QueueHarness() : QueueHarness(Options{}) {}

    void make(Options options) {
        std::vector<InferenceWorker*> workers;
        if (options.withWorker) {
            workers.push_back(&worker);
        }
        queue = std::make_unique<InferenceQueue>(context.get_executor(), std::move(workers),
                                                 options.maxRealtimeStreak, options.maxRestartAttempts,
                                                 InferenceQueue::defaultRestartDelays(), policy, clock,
                                                 "/home/ana/.orvalen/last-bridge-error.json", tracer);
    }

    // Runs everything that is ready to run.
    void run() {
        context.restart();
        context.poll();
    }
    void advance(Clock::Duration step) {
        clock.advance(step);
        run();
    }

    template <typename T>
    T await(asio::awaitable<T> body) {
        return orvalen::testing::runBlocking(context, std::move(body));
    }

    // Starts a caller that submits `job` and records its outcome; the caller may be cancelled
    // through `cancel` when given.
    template <typename T>
    std::shared_ptr<Outcome<T>> spawn(asio::awaitable<T> call, asio::cancellation_signal* cancel = nullptr) {
        auto outcome = std::make_shared<Outcome<T>>();
        auto done = [outcome](std::exception_ptr error, T value) {
            outcome->finished = true;
            outcome->error = error;
            if (!error) {
                outcome->value = std::move(value);
            }
        };
        if (cancel != nullptr) {
            asio::co_spawn(context, std::move(call), asio::bind_cancellation_slot(cancel->slot(), done));
        } else {
            asio::co_spawn(context, std::move(call), done);
        }
        return outcome;
    }

    // A job that notes its name in `ran` when it starts and then holds the worker for `duration`.
    InferenceQueue::Job<std::string> job(std::string name,
                                         Clock::Duration duration = Clock::Duration::zero()) {
        return [this, name, duration]() -> asio::awaitable<std::string> {
            return runNamedJob(this, name, duration);
        };
    }
    std::shared_ptr<Outcome<std::string>> submit(Priority priority, std::string name,
                                                 Clock::Duration duration = Clock::Duration::zero(),
                                                 asio::cancellation_signal* cancel = nullptr) {
        return spawn(queue->submit<std::string>(priority, "test_job", job(name, duration)), cancel);
    }

    QueueSnapshot snapshot() { return await(queue->snapshot()); }
    std::vector<std::string> traces() const { return traceSink.lines(); }

private:
    static asio::awaitable<std::string> runNamedJob(QueueHarness* self, std::string name,
                                                    Clock::Duration duration) {
        self->ran.push_back(name);
        if (duration > Clock::Duration::zero()) {
            co_await self->clock.sleepFor(duration);
        }
        co_return "done " + name;
    }
};

}  // namespace orvalen::analysis::testing
