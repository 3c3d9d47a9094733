// CoalescedCall.h: runs a view's redraw once after a burst of changes: however often it is asked
// before the event loop next turns, the work runs once, then; never after its context object is
// gone. Main thread.
#pragma once

#include <functional>

class QObject;

namespace orvalen::console {

class CoalescedCall {
public:
    // `context` (the view) outlives this object or dies with it.
    CoalescedCall(QObject& context, std::function<void()> work) : context_(context), work_(std::move(work)) {}

    void request();
    bool isPending() const { return pending_; }
    // Forgets a pending request (the caller has just done the work itself).
    void cancel() { pending_ = false; }

private:
    QObject& context_;
    std::function<void()> work_;
    bool pending_ = false;
};

}  // namespace orvalen::console
