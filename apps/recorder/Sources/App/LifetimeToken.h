// LifetimeToken.h: the hold a callback has on the part of the recorder that handed it out. A part
// keeps one token as its last member, so that it goes first when the part is destroyed; every
// callback made through weakly() then does nothing, whichever thread or task calls it later.
//
// Main thread only, like the parts that keep one; the callbacks may be called anywhere, but do
// their work only where the part lives.
#pragma once

#include <Foundation/MainActor.port.h>

#include <functional>
#include <memory>
#include <utility>

namespace orvalen::app {

class LifetimeToken {
public:
    LifetimeToken() = default;
    LifetimeToken(const LifetimeToken&) = delete;
    LifetimeToken& operator=(const LifetimeToken&) = delete;

    // A callback that calls `body` only while the token's part lives.
    template <typename Body>
    auto weakly(Body body) const {
        return [alive = watch(), body = std::move(body)](auto&&... arguments) {
            if (alive.lock()) {
                body(std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }
    // Runs `body` later on the main actor, while the part lives.
    void later(MainActor& mainActor, std::function<void()> body) const {
        mainActor.post(weakly([body = std::move(body)] { body(); }));
    }
    // What a coroutine of the part checks after an await that may outlast it.
    std::weak_ptr<void> watch() const { return alive_; }

private:
    std::shared_ptr<void> alive_ = std::make_shared<char>();
};

}  // namespace orvalen::app
