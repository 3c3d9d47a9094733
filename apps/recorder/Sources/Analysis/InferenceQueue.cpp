// InferenceQueue.cpp: entries, their order, the processing loop, the queue-size log line and the
// shutdown paths. Everything here runs on the queue's strand.
#include "InferenceQueue.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/EnvironmentValue.h>

#include <algorithm>

namespace orvalen::analysis {

std::string describe(const QueueSnapshot& snapshot) {
    return "depth=" + std::to_string(snapshot.depth) + " realtime=" + std::to_string(snapshot.realtime) +
           " normal=" + std::to_string(snapshot.normal) + " critical=" + std::to_string(snapshot.critical) +
           " currentJobLabel=\"" + snapshot.currentJobLabel +
           "\" isProcessing=" + (snapshot.isProcessing ? "true" : "false") +
           " realtimeStreak=" + std::to_string(snapshot.realtimeStreak) +
           " circuitOpen=" + (snapshot.circuitOpen ? "true" : "false");
}

std::optional<InferenceQueue::Priority> InferenceQueue::priorityFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<Priority>(rawValue);
}

const std::vector<Clock::Duration>& InferenceQueue::defaultRestartDelays() {
    using std::chrono::seconds;
    static const std::vector<Clock::Duration> delays = {seconds(5), seconds(10), seconds(20), seconds(40),
                                                        seconds(60)};
    return delays;
}

std::int64_t InferenceQueue::realtimeStreakSetting(const Environment& environment) {
    return settings::read(environment, settings::kQueueRealtimeStreak);
}

InferenceQueue::InferenceQueue(Executor executor, std::vector<InferenceWorker*> workers,
                               std::int64_t maxRealtimeStreak, int maxRestartAttempts,
                               std::vector<Clock::Duration> restartDelays,
                               capture::EnergyPolicyProtocol& energyPolicy, TaskClock& clock,
                               std::filesystem::path failureReportPath, Tracer& tracer)
    : Actor(std::move(executor)),
      maxRealtimeStreak_(maxRealtimeStreak),
      workers_(std::move(workers)),
      maxRestartAttempts_(maxRestartAttempts),
      restartDelays_(std::move(restartDelays)),
      energyPolicy_(energyPolicy),
      clock_(clock),
      failureReportPath_(std::move(failureReportPath)),
      tracer_(tracer),
      self_(std::make_shared<InferenceQueue*>(this)) {}

InferenceQueue::~InferenceQueue() = default;

void InferenceQueue::enqueue(Priority priority, std::string label,
                             std::function<asio::awaitable<void>()> work, std::function<void()> cancel,
                             std::function<void(std::exception_ptr)> fail,
                             std::shared_ptr<std::uint64_t> sequenceOut) {
    if (ending_) {
        cancel();  // the quit has signalled the workers
        return;
    }
    if (circuitOpen_) {
        fail(std::make_exception_ptr(InferenceWorkerError::workerDied()));
        return;
    }
    ++nextSequence_;
    *sequenceOut = nextSequence_;
    queue_.push_back(Entry{priority, nextSequence_, std::move(label), std::move(work), std::move(cancel),
                           std::move(fail)});
    logQueueIfNeeded();
    if (!isProcessing_) {
        startProcessLoop();
    }
}

void InferenceQueue::startProcessLoop() {
    isProcessing_ = true;
    asio::co_spawn(strand_, processLoop(), asio::bind_executor(strand_, [this](std::exception_ptr error) {
                       // processLoop() catches what a job or the health check throws; anything
                       // else must not leave the queue believing a loop still runs.
                       if (error) {
                           isProcessing_ = false;
                           LogUncaught{"[InferenceQueue]"}(error);
                       }
                   }));
}

void InferenceQueue::removeEntry(std::uint64_t sequence) {
    const auto found = std::find_if(queue_.begin(), queue_.end(),
                                    [&](const Entry& entry) { return entry.sequence == sequence; });
    if (found == queue_.end()) {
        return;  // already picked, cancelled or drained
    }
    Entry entry = std::move(*found);
    queue_.erase(found);
    entry.cancel();
    logQueueIfNeeded();
}

bool InferenceQueue::entryOrder(const Entry& a, const Entry& b) {
    if (a.priority != b.priority) {
        return static_cast<int>(a.priority) < static_cast<int>(b.priority);
    }
    return a.sequence < b.sequence;
}

std::optional<InferenceQueue::Entry> InferenceQueue::pickNext() {
    if (queue_.empty()) {
        return std::nullopt;
    }
    const auto isRealtime = [](const Entry& entry) { return entry.priority == Priority::realtime; };
    const bool someRealtime = std::any_of(queue_.begin(), queue_.end(), isRealtime);
    const bool someOther = std::any_of(queue_.begin(), queue_.end(), std::not_fn(isRealtime));

    const auto firstWhere = [&](auto&& predicate) {
        auto best = queue_.end();
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (predicate(*it) && (best == queue_.end() || entryOrder(*it, *best))) {
                best = it;
            }
        }
        return best;
    };
    std::deque<Entry>::iterator chosen;
    if (realtimeStreak_ >= maxRealtimeStreak_ && someOther) {
        realtimeStreak_ = 0;
        chosen = firstWhere(std::not_fn(isRealtime));
    } else if (someRealtime) {
        ++realtimeStreak_;
        chosen = firstWhere(isRealtime);
    } else {
        realtimeStreak_ = 0;
        chosen = firstWhere([](const Entry&) { return true; });
    }
    Entry entry = std::move(*chosen);
    queue_.erase(chosen);
    logQueueIfNeeded();
    return entry;
}

asio::awaitable<void> InferenceQueue::processLoop() {
    while (true) {
        if (ending_) {
            cancelEntries(std::exchange(queue_, {}), "after the workers were signalled to end");
            isProcessing_ = false;
            co_return;
        }
        std::optional<Entry> entry = pickNext();
        if (!entry) {
            isProcessing_ = false;
            co_return;
        }
        std::exception_ptr healthError;
        try {
            co_await ensureWorkerHealthy();
        } catch (...) {
            healthError = std::current_exception();
        }
        if (healthError) {
            // The worker's own operations do not throw; if one does, its job gets the error rather
            // than waiting forever.
            entry->fail(healthError);
            continue;
        }
        if (circuitOpen_) {
            entry->fail(std::make_exception_ptr(InferenceWorkerError::workerDied()));
            drainWithError(InferenceWorkerError::workerDied());
            isProcessing_ = false;
            co_return;
        }
        currentJobLabel_ = entry->label;
        {
            auto section =
                tracer_.section("Queue Job", "priority=" + std::to_string(static_cast<int>(entry->priority)));
            co_await entry->work();  // never throws: the job's outcome goes to its caller
        }
        currentJobLabel_.clear();
    }
}

void InferenceQueue::drainWithError(const InferenceWorkerError& error) {
    std::deque<Entry> drained = std::exchange(queue_, {});
    for (Entry& entry : drained) {
        entry.fail(std::make_exception_ptr(error));
    }
    if (!drained.empty()) {
        log("[InferenceQueue] Drained " + std::to_string(drained.size()) +
            " pending entries with error: " + std::string(error.what()));
    }
}

asio::awaitable<void> InferenceQueue::cancelAll() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<void> {
        self->cancelEntries(std::exchange(self->queue_, {}), "during shutdown");
        co_return;
    }(this));
}

void InferenceQueue::cancelEntries(std::deque<Entry> entries, const std::string& when) {
    for (Entry& entry : entries) {
        entry.cancel();
    }
    if (!entries.empty()) {
        log("[InferenceQueue] Cancelled " + std::to_string(entries.size()) + " pending entries " + when);
    }
}

void InferenceQueue::logQueueIfNeeded() {
    const auto size = static_cast<std::int64_t>(queue_.size());
    const std::int64_t percent = maxRealtimeStreak_ < 1 ? 0 : size * 100 / maxRealtimeStreak_;
    int bucket = 0;
    if (size == 0) {
        if (lastLoggedBucket_ == 0) {
            return;
        }
        if (lastLoggedAt_ && clock_.now() - *lastLoggedAt_ < std::chrono::seconds(2)) {
            // A queue that empties right after a line was written needs no line of its own.
            lastLoggedBucket_ = 0;
            return;
        }
    } else {
        if (maxRealtimeStreak_ < 1) {
            bucket = 4;
        } else if (percent < 25) {
            bucket = 1;
        } else if (percent < 50) {
            bucket = 2;
        } else if (percent < 75) {
            bucket = 3;
        } else if (percent <= 100) {
            bucket = 4;
        } else {
            bucket = 5;
        }
        if (bucket == lastLoggedBucket_) {
            return;
        }
    }
    lastLoggedBucket_ = bucket;
    lastLoggedAt_ = clock_.now();
    const auto count = [&](Priority priority) {
        return std::count_if(queue_.begin(), queue_.end(),
                             [&](const Entry& entry) { return entry.priority == priority; });
    };
    log("[InferenceQueue] size=" + std::to_string(size) + "/" + std::to_string(maxRealtimeStreak_) + " (" +
        std::to_string(percent) + "%) critical=" + std::to_string(count(Priority::critical)) +
        " realtime=" + std::to_string(count(Priority::realtime)) +
        " normal=" + std::to_string(count(Priority::normal)) + " streak=" + std::to_string(realtimeStreak_));
}

asio::awaitable<std::vector<store::FrameDescription>> InferenceQueue::analyzeFrames(
    std::vector<store::DbFrame> frames) {
    Job<std::vector<store::FrameDescription>> job =
        [this, frames = std::move(frames)]() -> asio::awaitable<std::vector<store::FrameDescription>> {
        if (workers_.empty()) {
            throw InferenceWorkerError::notStarted();
        }
        return workers_.front()->analyzeFrames(frames);
    };
    return submit<std::vector<store::FrameDescription>>(Priority::realtime, "vlm_infer", std::move(job));
}

asio::awaitable<std::string> InferenceQueue::generateText(std::string prompt, int maxTokens,
                                                          Priority priority) {
    Job<std::string> job = [this, prompt = std::move(prompt), maxTokens]() -> asio::awaitable<std::string> {
        if (workers_.empty()) {
            throw InferenceWorkerError::notStarted();
        }
        return workers_.front()->generateText(prompt, maxTokens);
    };
    return submit<std::string>(priority, "text_infer", std::move(job));
}

asio::awaitable<QueueSnapshot> InferenceQueue::snapshot() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<QueueSnapshot> {
        QueueSnapshot snapshot;
        for (const Entry& entry : self->queue_) {
            ++snapshot.depth;
            if (entry.priority == Priority::realtime) {
                ++snapshot.realtime;
            } else if (entry.priority == Priority::normal) {
                ++snapshot.normal;
            } else if (entry.priority == Priority::critical) {
                ++snapshot.critical;
            }
        }
        snapshot.currentJobLabel = self->currentJobLabel_;
        snapshot.isProcessing = self->isProcessing_;
        snapshot.realtimeStreak = self->realtimeStreak_;
        snapshot.circuitOpen = self->circuitOpen_;
        co_return snapshot;
    }(this));
}

}  // namespace orvalen::analysis
