// RecorderApplication.port.h: what the application delegate asks of the application it runs in: to
// end in an orderly way, and to hear of SIGTERM, SIGINT, SIGHUP and the reopen signal on the main
// thread. In the program this is the Qt application (QtRecorderApplication); the delegate's tests use
// a fake that records.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <signal.h>

namespace orvalen::app {

// What a second launch sends the running recorder (whose process id the instance lock file holds)
// to have it open its window, since only one recorder runs per user.
inline constexpr int kReopenSignal = SIGUSR1;

class RecorderApplication {
public:
    virtual ~RecorderApplication() = default;
    // Asks the event loop to end after the work in hand; the delegate's quit() runs when it has.
    // Returns at once.
    virtual void terminate() = 0;
    // From now on each SIGTERM, SIGINT, SIGHUP and kReopenSignal calls `onSignal` with its number on the
    // main thread; the signal itself ends nothing.
    virtual void watchTerminationSignals(std::function<void(int signalNumber)> onSignal) = 0;
    // The recorder cannot run (its data folder cannot be written): shows `message` under `title` in a
    // window of its own with one way out, and ends the event loop, with exit status 1, once the person
    // has closed it (or a termination signal asks). Returns at once.
    virtual void quitWithNotice(const std::string& title, const std::string& message,
                                const std::string& advice) = 0;
};

}  // namespace orvalen::app
