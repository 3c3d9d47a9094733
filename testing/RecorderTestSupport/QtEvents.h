// QtEvents.h: the Qt side of a test's thread. Adapters that live on the Qt main thread (D-Bus
// signals and replies, X socket notifiers) act only while its event loop runs, so a test makes one
// application and lets the loop run while it waits for what they do.
#pragma once

#include <OrvalenTestSupport/Eventually.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>

namespace orvalen::testing {

// The process's one QCoreApplication, made on first use unless the suite already made one.
QCoreApplication& qtTestApplication();

// Runs the test thread's Qt events (deferred deletions included) until `condition` holds or the
// time-out (an idle machine's, stretched by its pace) passes; true when it holds. Signals from one
// sender arrive in order, so a test shows that something did NOT happen by waiting for a later event
// that would have come after it.
template <typename Condition>
bool eventuallyWithQtEvents(Condition condition,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    qtTestApplication();
    PacedDeadline deadline(timeout);
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition()) {
            return true;
        }
        if (deadline.passed()) {
            return false;
        }
        // Waits for the next event without spinning; the timer bounds the wait when none comes.
        QTimer::singleShot(5, [] {});
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace orvalen::testing
