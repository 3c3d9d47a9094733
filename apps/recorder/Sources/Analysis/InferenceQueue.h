// InferenceQueue.h: runs all model work of the recorder, one job at a time, on the first model
// worker (the bridge to the vision-language model, which can do one thing at a time).
//
// Actor on strand_: every member marked "strand" is touched only there; `workers_` is constant and
// terminateWorkersSync() reads nothing else. Every co_await on the strand lets other calls run:
// while a job awaits the model, callers submit and cancel, snapshot() answers, the demand loops ask
// their producers (which submit back into this queue) and the worker reports failed start-ups. So
// state is re-read after each await.
//
// Order: realtime jobs (frame batches) first, until `maxRealtimeStreak` of them were picked in a
// row and something else waits; otherwise by priority, then by age. Before each job a health check
// may restart the worker; after repeated start-up failures the circuit opens and every job fails
// with InferenceWorkerError::workerDied until resetCircuitBreaker().
//
// Demand loops (InferenceQueueDemand.cpp): one per registered producer, asking it for work at the
// pace the energy policy sets and backing off while it finds none. Worker health and the circuit
// breaker: InferenceQueueWorkers.cpp.
#pragma once

#include <Analysis/FrameAnalysisQueue.port.h>
#include <Analysis/JobResumption.h>
#include <Analysis/QueueSnapshot.h>
#include <Analysis/WorkProducer.port.h>
#include <Analysis/InferenceWorker.port.h>
#include <Analysis/InferenceWorkerError.h>
#include <Capture/EnergyPolicy.port.h>
#include <Foundation/Actor.h>
#include <Foundation/SettingsTable.h>
#include <Foundation/CaughtFailure.h>
#include <Foundation/TaskClock.h>
#include <Foundation/Tracing.h>
#include <OrvalenFoundation/Environment.h>
#include <Store/FrameStore.port.h>
#include <Store/ObservationStore.port.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::analysis {

// The error a caller receives when it is cancelled before its job started (Foundation's, the same a
// cancelled sleep or timer throws).
using orvalen::cancellationError;
using orvalen::isCancellation;

class InferenceQueue final : public Actor, public FrameAnalysisQueue {
public:
    // Smaller is more urgent.
    enum class Priority : int {
        critical = 0,  // text for a question the user asks
        realtime = 1,  // frame batches
        normal = 2,    // text for the background onboarding probe
        low = 3,
    };
    // nullopt outside 0 to 3.
    static std::optional<Priority> priorityFromRawValue(int rawValue);

    template <typename T>
    using Job = std::function<asio::awaitable<T>()>;

    // Frame batches in a row before other work gets a turn (the settings table's
    // ORVALEN_QUEUE_REALTIME_STREAK).
    static constexpr std::int64_t kDefaultMaxRealtimeStreak = settings::kQueueRealtimeStreak.defaultValue;
    static constexpr IntegerRange kRealtimeStreakRange = settings::kQueueRealtimeStreak.range;
    static constexpr int kDefaultMaxRestartAttempts = 5;
    static const std::vector<Clock::Duration>& defaultRestartDelays();  // 5, 10, 20, 40, 60 s
    // ORVALEN_QUEUE_REALTIME_STREAK as a decimal integer with optional sign (0 and negative values
    // as they are), or 10 when it is unset, empty or not an integer.
    static std::int64_t realtimeStreakSetting(const Environment& environment = processEnvironment());

    // workers: owned by the caller and outliving the queue; only the first is ever used.
    // restartDelays: kept with the queue for the pipeline's settings; no step reads it.
    // failureReportPath: the bridge-failure report the start-up-failure lines point to.
    InferenceQueue(Executor executor, std::vector<InferenceWorker*> workers, std::int64_t maxRealtimeStreak,
                   int maxRestartAttempts, std::vector<Clock::Duration> restartDelays,
                   capture::EnergyPolicyProtocol& energyPolicy, TaskClock& clock,
                   std::filesystem::path failureReportPath, Tracer& tracer = Tracer::disabled());
    ~InferenceQueue();
    InferenceQueue(const InferenceQueue&) = delete;
    InferenceQueue& operator=(const InferenceQueue&) = delete;

    // Workers (InferenceQueueWorkers.cpp).
    asio::awaitable<void> startWorkers();
    asio::awaitable<void> resetCircuitBreaker();
    asio::awaitable<bool> isWorkerReady();
    // Stops the workers and cancels the demand loops; waiting jobs stay queued.
    asio::awaitable<void> stopWorkers();
    // Any thread, without entering the actor: asks each worker's process to end. For quit. From
    // then on the queue is ending: no job runs and no worker is started again (the signalled bridge
    // would look unhealthy); every waiting caller, and every later one, gets a cancellation.
    void terminateWorkersSync();

    // Producers (InferenceQueueDemand.cpp). Starts the demand loop for `type`. The producer is owned
    // by the caller and must outlive the loop (stopWorkers() ends it).
    asio::awaitable<void> registerProducer(WorkProducer& producer, capture::JobType type);

    // Runs `job` once its turn comes and returns its result. Throws the job's error; a
    // cancellation error when the caller is cancelled before the job started (a started job is
    // never cancelled: the caller then gets its outcome); InferenceWorkerError::workerDied when the
    // circuit is open. Any executor; the caller resumes on its own.
    template <typename T>
    asio::awaitable<T> submit(Priority priority, std::string label, Job<T> job);

    // A frame batch at realtime priority, labelled "vlm_infer".
    asio::awaitable<std::vector<store::FrameDescription>> analyzeFrames(
        std::vector<store::DbFrame> frames) override;
    // Text at the given priority, labelled "text_infer".
    asio::awaitable<std::string> generateText(std::string prompt, int maxTokens, Priority priority);

    asio::awaitable<QueueSnapshot> snapshot();
    asio::awaitable<capture::EnergyMode> currentEnergyMode();
    // Cuts the text loop's sleep short so that its producer runs at once.
    asio::awaitable<void> signalHeavyWorkCompleted() override;
    // Hands every waiting caller a cancellation error; the running job is not touched. For quit.
    asio::awaitable<void> cancelAll();

private:
    struct Entry {
        Priority priority;
        std::uint64_t sequence;
        std::string label;
        std::function<asio::awaitable<void>()> work;   // runs the job, resumes the caller
        std::function<void()> cancel;                  // resumes the caller with a cancellation
        std::function<void(std::exception_ptr)> fail;  // resumes the caller with this error
    };
    struct DemandTask;
    using DemandRate = capture::DemandRate;

    // strand
    void enqueue(Priority priority, std::string label, std::function<asio::awaitable<void>()> work,
                 std::function<void()> cancel, std::function<void(std::exception_ptr)> fail,
                 std::shared_ptr<std::uint64_t> sequenceOut);
    void removeEntry(std::uint64_t sequence);
    static bool entryOrder(const Entry& a, const Entry& b);
    std::optional<Entry> pickNext();
    asio::awaitable<void> processLoop();
    void drainWithError(const InferenceWorkerError& error);
    void cancelEntries(std::deque<Entry> entries, const std::string& when);
    void logQueueIfNeeded();
    asio::awaitable<void> ensureWorkerHealthy();
    asio::awaitable<void> handleWorkerStartupFailed();
    asio::awaitable<void> demandLoop(capture::JobType type, std::shared_ptr<DemandTask> task);
    enum class SleepEnd { ranToEnd, cutShort, failed };
    asio::awaitable<SleepEnd> sleepInOwnTask(capture::JobType type, DemandRate::Seconds wait,
                                             DemandTask& task);
    void startProcessLoop();
    void cancelDemandTask(DemandTask& task);

    std::deque<Entry> queue_;                       // strand
    std::uint64_t nextSequence_ = 0;                // strand; last number handed out
    bool isProcessing_ = false;                     // strand
    std::string currentJobLabel_;                   // strand
    std::int64_t realtimeStreak_ = 0;               // strand
    int lastLoggedBucket_ = -1;                     // strand
    std::optional<Clock::TimePoint> lastLoggedAt_;  // strand
    const std::int64_t maxRealtimeStreak_;
    const std::vector<InferenceWorker*> workers_;
    std::atomic<bool> ending_ = false;  // any thread; set once by terminateWorkersSync()
    int workerFailureCount_ = 0;        // strand
    const int maxRestartAttempts_;
    bool circuitOpen_ = false;  // strand
    const std::vector<Clock::Duration> restartDelays_;
    capture::EnergyPolicyProtocol& energyPolicy_;
    std::map<capture::JobType, WorkProducer*> producers_;                                // strand
    std::map<capture::JobType, std::shared_ptr<asio::cancellation_signal>> sleepTasks_;  // strand
    std::map<capture::JobType, std::shared_ptr<DemandTask>> demandTasks_;                // strand
    std::optional<Clock::TimePoint> lastStartAttemptAt_;                                 // strand

    TaskClock& clock_;
    const std::filesystem::path failureReportPath_;
    Tracer& tracer_;
    // Held weakly by the callbacks installed in the workers; reset by the destructor, so a worker
    // that outlives the queue never calls into it.
    std::shared_ptr<InferenceQueue*> self_;
};

template <typename T>
asio::awaitable<T> InferenceQueue::submit(Priority priority, std::string label, Job<T> job) {
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
        throw cancellationError();
    }
    auto initiation = [this, priority, label = std::move(label), job = std::move(job)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto resumption = std::make_shared<JobResumption<T>>(resumeOnCallersExecutor<T>(std::move(handler)));
        auto sequence = std::make_shared<std::uint64_t>(0);  // written on the strand when queued
        asio::post(strand_, [this, priority, label = std::move(label), job = std::move(job), resumption,
                             sequence]() mutable {
            enqueue(
                priority, std::move(label), [job, resumption] { return runJob<T>(job, resumption); },
                [resumption] { resumption->fail(std::make_exception_ptr(cancellationError())); },
                [resumption](std::exception_ptr error) { resumption->fail(error); }, sequence);
        });
        // Posted after the entry, so the strand runs the removal after the entry was queued.
        if (slot.is_connected()) {
            slot.assign([this, sequence](asio::cancellation_type) {
                asio::post(strand_, [this, sequence] { removeEntry(*sequence); });
            });
        }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
        std::move(initiation), asio::use_awaitable);
}

}  // namespace orvalen::analysis
