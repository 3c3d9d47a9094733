// main.cpp: the recorder's entry point. For now it loads the settings file, reports its build,
// makes sure an X display is there to capture, and runs until SIGTERM or SIGINT.
#include <Foundation/BuildStamp.h>
#include <Foundation/EnvFileLoader.h>
#include <Foundation/Log.h>
#include <Platform/XDisplay.h>

#include <csignal>
#include <string>

#include <signal.h>

namespace {

// Blocks SIGTERM and SIGINT and waits for one of them, so nothing runs in signal context.
int waitForTerminationSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    int received = 0;
    sigwait(&signals, &received);
    return received;
}

}  // namespace

int main() {
    // Block the termination signals before any thread starts, so every thread inherits the mask and
    // only sigwait() sees them. A broken pipe to a child must not kill the recorder.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    orvalen::loadEnvFile("~/.orvalen/.env");
    orvalen::log(std::string("[orvalen-recorder] Build: version=") + orvalen::buildVersion() +
                 " bundle=" + orvalen::buildVersion() + " commit=" + orvalen::buildCommit());

    if (auto reason = orvalen::platform::xDisplayUnavailableReason()) {
        orvalen::log("[orvalen-recorder] Cannot capture the screen: " + *reason);
        return 1;
    }

    const int received = waitForTerminationSignal();
    orvalen::log(received == SIGTERM ? "[orvalen-recorder] SIGTERM — shutting down"
                                     : "[orvalen-recorder] SIGINT — shutting down");
    return 0;
}
