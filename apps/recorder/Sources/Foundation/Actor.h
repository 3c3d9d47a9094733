// Actor.h: the recorder's concurrency kit.
//
// An actor is an object bound to an Asio strand. Its asynchronous methods are asio::awaitable<T>
// coroutines that run on that strand, so members marked "strand" need no lock, and every co_await
// releases the actor: while one call awaits a model reply or a timer, other calls of the same actor
// run. That is what lets the analyzer submit back into the queue that is waiting on it. Never hold a
// lock across a co_await, and re-read actor state after each one.
//
// Calling another actor: `co_await other.method()` would run its body on *our* strand. Public actor
// methods therefore hop with onStrand(), which runs the body on the callee's strand and resumes the
// caller on its own executor.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvalen {

using Executor = asio::any_io_executor;
using Strand = asio::strand<Executor>;

// The io_context the recorder's actors run on, served by a small pool of threads.
class Runtime {
public:
    explicit Runtime(std::size_t threadCount = 2);
    ~Runtime();  // shutDown()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() { return context_.get_executor(); }
    void stop();
    // Stops the context and joins the threads: when it returns, no handler runs any more, while
    // the context and whatever it still holds stay until the Runtime is destroyed. An owner that
    // must destroy its actors before their io_context calls this first. Not from a pool thread.
    void shutDown();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Runs `body` on `strand` and resumes the awaiting coroutine on its own executor.
template <typename T>
asio::awaitable<T> onStrand(const Strand& strand, asio::awaitable<T> body) {
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    } else {
        co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    }
}

class Actor {
public:
    const Strand& strand() const { return strand_; }
    bool isOnStrand() const { return strand_.running_in_this_thread(); }

protected:
    explicit Actor(Executor executor) : strand_(asio::make_strand(std::move(executor))) {}
    ~Actor() = default;

    // Shorthand for public methods: `return onActor(doThingOnStrand(args));`
    template <typename T>
    asio::awaitable<T> onActor(asio::awaitable<T> body) const {
        return onStrand(strand_, std::move(body));
    }

    Strand strand_;
};

// Completion handler for co_spawn at a coroutine root: rethrow nothing silently. Logs the exception
// with the given component tag ("[InferenceQueue]") and swallows it, because an exception escaping
// a detached coroutine would terminate the recorder.
struct LogUncaught {
    const char* component;
    void operator()(std::exception_ptr error) const;
};

}  // namespace orvalen
