// JobResumption.h: hands a queued job's outcome back to the caller that submitted it, exactly once.
//
// The caller of InferenceQueue::submit() waits in an asynchronous operation whose handler lives
// here. The first of succeed(), fail() resumes the caller, on the caller's own executor; later calls
// do nothing, so a job that has been picked can no longer be cancelled and a cancelled one can no
// longer deliver. Any thread.
#pragma once

#include <asio.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvalen::analysis {

template <typename T>
class JobResumption {
public:
    using Resume = std::function<void(std::exception_ptr, T)>;

    explicit JobResumption(Resume resume) : resume_(std::move(resume)) {}

    void succeed(T value) { resume(nullptr, std::move(value)); }
    void fail(std::exception_ptr error) { resume(error, T{}); }

private:
    void resume(std::exception_ptr error, T value) {
        Resume once;
        {
            std::lock_guard lock(mutex_);
            once = std::exchange(resume_, nullptr);
        }
        if (once) {
            once(error, std::move(value));
        }
    }

    std::mutex mutex_;
    Resume resume_;  // guarded by mutex_; empty once used
};

// Wraps the handler of a waiting coroutine: resuming posts it to the coroutine's executor, after
// detaching the cancellation handler the queue installed in the coroutine's slot.
template <typename T, typename Handler>
typename JobResumption<T>::Resume resumeOnCallersExecutor(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared](std::exception_ptr error, T value) {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared, error, value = std::move(value)]() mutable {
            asio::get_associated_cancellation_slot(*shared).clear();
            std::move (*shared)(error, std::move(value));
        });
    };
}

// The job of one entry: runs it and hands its result or its error to the waiting caller.
template <typename T>
asio::awaitable<void> runJob(std::function<asio::awaitable<T>()> job,
                             std::shared_ptr<JobResumption<T>> resumption) {
    std::exception_ptr error;
    std::optional<T> result;
    try {
        result.emplace(co_await job());
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        resumption->fail(error);
    } else {
        resumption->succeed(std::move(*result));
    }
}

}  // namespace orvalen::analysis
