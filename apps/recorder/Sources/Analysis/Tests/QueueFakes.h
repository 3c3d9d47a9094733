// QueueFakes.h: the inference queue's neighbours for its tests: a model worker, an energy policy
// and producers, all driven by a ManualTaskClock. They run on the test's io_context and keep what
// they were asked, so tests can assert order and timing without real sleeps.
#pragma once

#include <Analysis/InferenceQueue.h>
#include <Analysis/InferenceWorkerError.h>
#include <Capture/EnergyPolicy.port.h>
#include <RecorderTestSupport/FakeEnergyPolicy.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <Foundation/TaskClock.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvalen::analysis::testing {

using capture::DemandRate;
using capture::EnergyMode;
using capture::JobType;
using orvalen::testing::ManualTaskClock;
using Seconds = std::chrono::duration<double>;
using orvalen::testing::FakeEnergyPolicy;

class FakeWorker final : public InferenceWorker {
public:
    explicit FakeWorker(TaskClock& clock) : clock_(clock) {}

    bool ready = true;
    bool readyAfterStart = true;  // start() makes the worker ready
    bool pingThrows = false;
    Clock::Duration jobDuration = Clock::Duration::zero();  // how long a job holds the worker
    int starts = 0;
    int stops = 0;
    int pings = 0;
    std::atomic<int> terminations = 0;
    std::vector<std::string> prompts;  // in the order the jobs ran

    asio::awaitable<bool> isReady() override { co_return ready; }
    StartupFailedCallback onStartupFailed() const override {
        std::lock_guard lock(mutex_);
        return callback_;
    }
    void setOnStartupFailed(StartupFailedCallback callback) override {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    asio::awaitable<void> start() override {
        ++starts;
        ready = ready || readyAfterStart;
        co_return;
    }
    asio::awaitable<void> stop() override {
        ++stops;
        ready = false;
        co_return;
    }
    asio::awaitable<bool> ping() override {
        ++pings;
        if (pingThrows) {
            throw InferenceWorkerError::failed("Unix socket error: no answer");
        }
        co_return true;
    }
    void terminateSync() override { ++terminations; }
    asio::awaitable<std::vector<store::FrameDescription>> analyzeFrames(
        std::vector<store::DbFrame> frames) override {
        if (!ready) {
            throw InferenceWorkerError::notStarted();
        }
        std::vector<store::FrameDescription> descriptions;
        for (const store::DbFrame& frame : frames) {
            prompts.push_back("frame " + frame.id);
            store::FrameDescription description;
            description.description = "seen " + frame.id;
            descriptions.push_back(description);
        }
        if (jobDuration > Clock::Duration::zero()) {
            co_await clock_.sleepFor(jobDuration);
        }
        co_return descriptions;
    }
    asio::awaitable<std::string> generateText(std::string prompt, int maxTokens) override {
        if (!ready) {
            throw InferenceWorkerError::notStarted();
        }
        prompts.push_back(prompt);
        if (jobDuration > Clock::Duration::zero()) {
            co_await clock_.sleepFor(jobDuration);
        }
        co_return "reply to " + prompt + " (" + std::to_string(maxTokens) + ")";
    }

    // What the bridge adapter does after a failed start-up.
    asio::awaitable<void> reportStartupFailure() {
        const auto callback = onStartupFailed();
        if (callback) {
            co_await callback();
        }
    }

private:
    TaskClock& clock_;
    mutable std::mutex mutex_;
    StartupFailedCallback callback_;  // guarded by mutex_
};

// Answers produceWork() from a script (then from `otherwise`) and notes when it was asked.
class ScriptedProducer final : public WorkProducer {
public:
    enum class Outcome { work, noWork, fails };
    explicit ScriptedProducer(const Clock& clock) : clock_(clock) {}

    std::deque<Outcome> script;
    Outcome otherwise = Outcome::noWork;
    std::vector<Clock::TimePoint> calls;

    asio::awaitable<bool> produceWork() override {
        calls.push_back(clock_.now());
        Outcome outcome = otherwise;
        if (!script.empty()) {
            outcome = script.front();
            script.pop_front();
        }
        if (outcome == Outcome::fails) {
            throw std::runtime_error("producer failed");
        }
        co_return outcome == Outcome::work;
    }

    // Seconds between consecutive calls, the first measured from `start`.
    std::vector<double> gaps(Clock::TimePoint start) const {
        std::vector<double> result;
        for (const auto& call : calls) {
            result.push_back(std::chrono::duration<double>(call - start).count());
            start = call;
        }
        return result;
    }

private:
    const Clock& clock_;
};

// Like the frame analyzer: submits its work back into the queue it serves and awaits it.
class SubmittingProducer final : public WorkProducer {
public:
    explicit SubmittingProducer(InferenceQueue& queue) : queue_(queue) {}

    int calls = 0;
    std::vector<std::string> replies;
    std::exception_ptr lastError;

    asio::awaitable<bool> produceWork() override {
        ++calls;
        try {
            replies.push_back(co_await queue_.generateText("batch " + std::to_string(calls), 64,
                                                           InferenceQueue::Priority::realtime));
        } catch (...) {
            lastError = std::current_exception();
            throw;
        }
        co_return true;
    }

private:
    InferenceQueue& queue_;
};

}  // namespace orvalen::analysis::testing
