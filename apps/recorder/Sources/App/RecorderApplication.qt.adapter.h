// RecorderApplication.qt.adapter.h: the recorder's Qt application as the delegate sees it.
//
// Signals: SIGTERM, SIGINT, SIGHUP (the terminal the recorder runs in was closed) and the reopen signal
// (SIGUSR1, which a second launch sends) are blocked in every thread we start (blockTerminationSignals(),
// the first thing main() does, before any of ours starts), so they never end the process. They wait,
// pending, until a signalfd on the main thread reads them; a QSocketNotifier wakes the event loop for it.
// A library may start threads before main() (OpenBLAS starts its pool when it is loaded), and the kernel
// hands a signal to such a thread: a handler there passes it on to the main thread. A signal that
// arrives before watchTerminationSignals() stays pending and is read as soon as the descriptor exists.
#pragma once

#include <App/RecorderApplication.port.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvalen::app {

// Blocks SIGTERM, SIGINT, SIGHUP and the reopen signal in the calling thread (the main thread) and so in
// every thread it starts afterwards, and passes them on to it from threads that do not block them.
void blockTerminationSignals();

class QtRecorderApplication final : public RecorderApplication {
public:
    QtRecorderApplication();
    ~QtRecorderApplication() override;
    QtRecorderApplication(const QtRecorderApplication&) = delete;
    QtRecorderApplication& operator=(const QtRecorderApplication&) = delete;

    void terminate() override;
    // Throws std::system_error when the signal descriptor cannot be made.
    void watchTerminationSignals(std::function<void(int signalNumber)> onSignal) override;
    // A QMessageBox, not modal to anything (the event loop runs on: signals still end the recorder).
    void quitWithNotice(const std::string& title, const std::string& message,
                        const std::string& advice) override;

private:
    void readSignals();

    int signalDescriptor_ = -1;
    int exitStatus_ = 0;  // 1 once the recorder quits for a notice
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> onSignal_;
};

}  // namespace orvalen::app
