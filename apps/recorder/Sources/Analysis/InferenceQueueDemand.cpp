// InferenceQueueDemand.cpp: producers and their demand loops. One loop per registered job type
// asks the energy policy how soon it may ask the producer for work, sleeps, asks, and stretches its
// interval while the producer finds nothing (2, 4, 8 ... seconds up to the policy's idle ceiling).
// The loops run on the queue's strand; their sleeps run in tasks of their own, so that
// signalHeavyWorkCompleted() can cut a sleep short without ending the loop. Their debug messages
// go to the tracing layer (category "InferenceQueue").
#include "InferenceQueue.h"

#include <Foundation/Log.h>

#include <algorithm>
#include <cstdio>

namespace orvalen::analysis {

using capture::JobType;

namespace {

constexpr auto kSkipWait = std::chrono::seconds(60);
constexpr auto kFailureBackOff = std::chrono::seconds(10);
constexpr double kMinimumWorkInterval = 0.75;  // seconds between calls while work keeps coming
constexpr double kFirstIdleInterval = 2.0;

std::string seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

// One demand loop's task. Cancelling it ends the loop at its next step, cuts its sleep short and
// cancels the producer call it awaits.
struct InferenceQueue::DemandTask {
    asio::cancellation_signal signal;                  // bound to the loop's coroutine
    bool cancelled = false;                            // strand
    std::shared_ptr<asio::cancellation_signal> sleep;  // strand; the loop's sleep while it runs
};

void InferenceQueue::cancelDemandTask(DemandTask& task) {
    task.cancelled = true;
    task.signal.emit(asio::cancellation_type::terminal);
    if (task.sleep) {
        task.sleep->emit(asio::cancellation_type::terminal);
    }
}

asio::awaitable<void> InferenceQueue::registerProducer(WorkProducer& producer, JobType type) {
    return onActor([](InferenceQueue* self, WorkProducer* producer, JobType type) -> asio::awaitable<void> {
        self->producers_[type] = producer;
        auto task = std::make_shared<DemandTask>();
        asio::co_spawn(
            self->strand_, self->demandLoop(type, task),
            asio::bind_cancellation_slot(task->signal.slot(),
                                         asio::bind_executor(self->strand_, [task](std::exception_ptr error) {
                                             if (error && !isCancellation(error)) {
                                                 LogUncaught{"[InferenceQueue]"}(error);
                                             }
                                         })));
        self->demandTasks_[type] = task;  // a loop registered before for this type keeps running
        log("[InferenceQueue] Registered " + std::string(capture::describe(type)) +
            " producer — demand loop started");
        co_return;
    }(this, &producer, type));
}

asio::awaitable<void> InferenceQueue::demandLoop(JobType type, std::shared_ptr<DemandTask> task) {
    // The loop decides for itself what a cancellation means at each step (see stopWorkers()).
    co_await asio::this_coro::throw_if_cancelled(false);
    const std::string name(capture::describe(type));
    const std::string exitLine = "[InferenceQueue] Demand loop exited for " + name;
    const auto debug = [&](const std::string& message) {
        tracer_.debugLazy("InferenceQueue", [&] { return "[" + name + "] " + message; });
    };
    double currentInterval = 0;  // seconds
    while (true) {
        if (task->cancelled) {
            log(exitLine);
            co_return;
        }
        const DemandRate rate = co_await energyPolicy_.demandRate(type);
        const bool skip = rate.kind() == DemandRate::Kind::skip;
        const double after = rate.kind() == DemandRate::Kind::after ? rate.delay().count() : 0.0;
        double wait = 0;
        if (skip) {
            debug("rate=.skip — sleeping for 60.0s");
            currentInterval = 0;
            wait = std::chrono::duration<double>(kSkipWait).count();
        } else if (rate.kind() == DemandRate::Kind::immediate) {
            wait = currentInterval;
            debug("rate=.immediate — sleeping for " + seconds(wait) + "s");
        } else {
            wait = currentInterval > 0 ? currentInterval : after;
            debug("rate=.after(" + seconds(after) + ") — sleeping for " + seconds(wait) + "s");
        }

        if (skip || wait > 0) {
            const SleepEnd end = co_await sleepInOwnTask(type, DemandRate::Seconds(wait), *task);
            if (end == SleepEnd::failed) {
                co_return;
            }
            if (end == SleepEnd::ranToEnd && skip) {
                if (task->cancelled) {
                    log(exitLine);
                    co_return;
                }
                continue;  // a skip verdict never produces after a full sleep
            }
            if (end == SleepEnd::cutShort) {
                if (task->cancelled) {
                    co_return;
                }
                debug("sleep interrupted, waking up immediately");
                currentInterval = 0;
            }
        }

        const auto found = producers_.find(type);
        if (found == producers_.end()) {
            co_return;  // stopWorkers() took the producer away
        }
        bool didWork = false;
        std::exception_ptr failure;
        try {
            didWork = co_await found->second->produceWork();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (isCancellation(failure)) {
                co_return;
            }
            debug("produceWork() failed — backing off 10.0s");
            try {
                co_await clock_.sleepFor(kFailureBackOff);
            } catch (const asio::system_error&) {
                // cut short by the loop's cancellation: checked just below
            }
            currentInterval = 0;
            if (task->cancelled) {
                log(exitLine);
                co_return;
            }
            continue;
        }

        if (didWork) {
            currentInterval = std::max(after, kMinimumWorkInterval);
        } else {
            const double ceiling = (co_await energyPolicy_.maxIdleInterval(type)).count();
            if (currentInterval > 0) {
                currentInterval = std::min(ceiling, 2 * currentInterval);
            } else if (after <= 1) {
                currentInterval = std::min(ceiling, kFirstIdleInterval);
            } else {
                currentInterval = std::min(ceiling, 2 * after);
            }
        }
        debug(std::string("produceWork() completed: didWork=") + (didWork ? "true" : "false") +
              " -> new currentInterval=" + seconds(currentInterval) + "s");
        if (task->cancelled) {
            log(exitLine);
            co_return;
        }
    }
}

asio::awaitable<InferenceQueue::SleepEnd> InferenceQueue::sleepInOwnTask(JobType type,
                                                                         DemandRate::Seconds wait,
                                                                         DemandTask& task) {
    auto sleep = std::make_shared<asio::cancellation_signal>();
    sleepTasks_[type] = sleep;
    task.sleep = sleep;
    SleepEnd end = SleepEnd::ranToEnd;
    if (task.cancelled) {
        end = SleepEnd::cutShort;  // a cancelled loop does not start a sleep
    } else {
        try {
            // Bound to its own signal: cancelling the loop does not reach this sleep by itself;
            // cancelDemandTask() cuts it short explicitly.
            co_await asio::co_spawn(strand_,
                                    clock_.sleepFor(std::chrono::duration_cast<Clock::Duration>(wait)),
                                    asio::bind_cancellation_slot(sleep->slot(), asio::use_awaitable));
        } catch (const asio::system_error& error) {
            end = error.code() == asio::error::operation_aborted ? SleepEnd::cutShort : SleepEnd::failed;
        } catch (...) {
            end = SleepEnd::failed;
        }
    }
    task.sleep.reset();
    const auto stored = sleepTasks_.find(type);
    if (stored != sleepTasks_.end() && stored->second == sleep) {
        sleepTasks_.erase(stored);
    }
    co_return end;
}

asio::awaitable<void> InferenceQueue::signalHeavyWorkCompleted() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<void> {
        const auto found = self->sleepTasks_.find(JobType::llm);
        if (found != self->sleepTasks_.end()) {
            const auto sleep = found->second;
            self->sleepTasks_.erase(found);
            sleep->emit(asio::cancellation_type::terminal);
        }
        co_return;
    }(this));
}

asio::awaitable<capture::EnergyMode> InferenceQueue::currentEnergyMode() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<capture::EnergyMode> {
        co_return co_await self->energyPolicy_.currentMode();
    }(this));
}

}  // namespace orvalen::analysis
