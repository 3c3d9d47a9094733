// Eventually.cpp: see Eventually.h.
#include "Eventually.h"

#include <cerrno>
#include <csignal>

namespace orvalen::testing {

bool processIsGone(pid_t pid, std::chrono::milliseconds timeout) {
    return eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, timeout);
}

}  // namespace orvalen::testing
