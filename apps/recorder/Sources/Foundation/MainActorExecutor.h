// MainActorExecutor.h: an Asio executor for the main actor, so that a coroutine can live on the main
// thread the way the actors' coroutines live on their strands. The recorder's start-up runs as such
// a coroutine: its steps touch main-thread state directly, and each `co_await` of an actor's call
// (a store's close, the queue's start) hops to that actor's strand and resumes here, on the main
// thread, in a later turn of its event loop.
//
// Work goes through MainActor::post, so it runs on the Qt event loop in the recorder
// (QtMainActor) and when a test pumps it (testing::ManualMainActor). Nothing ever runs inline:
// every dispatch is a post. The execution context it names is the runtime's io_context, whose
// services (timers among them) therefore serve coroutines here too: a timer waits on the pool and
// its completion is posted back to the main actor.
#pragma once

#include <Foundation/MainActor.port.h>

#include <asio.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace orvalen {

class MainActorExecutor {
public:
    // Both outlive every copy of the executor and every piece of work posted through it.
    MainActorExecutor(MainActor& mainActor, asio::execution_context& context) noexcept
        : mainActor_(&mainActor), context_(&context) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    MainActorExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    // Posts `work` to the main actor. Asio's handlers may be move-only, so the work is kept in a
    // shared holder that the copyable posted function refers to.
    template <typename Work>
    void execute(Work&& work) const {
        auto held = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
        mainActor_->post([held] { std::move (*held)(); });
    }

    friend bool operator==(const MainActorExecutor& a, const MainActorExecutor& b) noexcept {
        return a.mainActor_ == b.mainActor_ && a.context_ == b.context_;
    }
    friend bool operator!=(const MainActorExecutor& a, const MainActorExecutor& b) noexcept {
        return !(a == b);
    }

private:
    MainActor* mainActor_;
    asio::execution_context* context_;
};

}  // namespace orvalen
