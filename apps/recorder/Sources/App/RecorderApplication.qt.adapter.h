// RecorderApplication.qt.adapter.h: the recorder's Qt application as the delegate sees it.
//
// Signals: SIGTERM and SIGINT are blocked in every thread before the first thread starts
// (blockTerminationSignals(), the first thing main() does), so the kernel never runs a handler for
// them and never ends the process with them. They wait, pending, until a signalfd on the main
// thread reads them; a QSocketNotifier wakes the event loop for it. A signal that arrives before
// watchTerminationSignals() stays pending and is read as soon as the descriptor exists.
#pragma once

#include <App/RecorderApplication.port.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvalen::app {

// Blocks SIGTERM and SIGINT in the calling thread and so in every thread it starts afterwards.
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

private:
    void readSignals();

    int signalDescriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> onSignal_;
};

}  // namespace orvalen::app
