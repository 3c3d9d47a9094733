// LoweredScheduling.cpp: sched_setscheduler, setpriority and ioprio_set on the calling thread;
// setsid and /proc/self/autogroup for a child of its own.
#include "LoweredScheduling.h"

#include <cerrno>
#include <cstddef>
#include <ctime>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvalen {
namespace {

// ioprio_set(2) has no glibc wrapper; these are the values of <linux/ioprio.h>.
constexpr int kIoprioWhoProcess = 1;  // with id 0: the calling thread
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

// The kernel refuses for a tenth of a second after any change (see the header): 50 tries 20 ms apart.
constexpr int kAutogroupTries = 50;
constexpr long kAutogroupRetryNs = 20'000'000;

// "-20" … "19" without the C library's formatting, which is not async-signal-safe.
int writeDecimal(int value, char* text) {
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (value < 0) {
        text[length++] = '-';
    }
    while (count > 0) {
        text[length++] = digits[--count];
    }
    return length;
}

void setOwnAutogroupNiceness(int niceness) {
    char text[16];
    const int length = writeDecimal(niceness, text);
    for (int attempt = 0; attempt < kAutogroupTries; ++attempt) {
        const int fd = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return;  // a kernel without autogroups
        }
        const ssize_t written = ::write(fd, text, static_cast<std::size_t>(length));
        const int error = errno;
        ::close(fd);
        if (written == length || (written < 0 && error != EAGAIN && error != EINTR)) {
            return;
        }
        const timespec pause{0, kAutogroupRetryNs};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

LoweredScheduling backgroundWorkScheduling() {
    return LoweredScheduling{SCHED_IDLE, 19, IoClass::idle};
}

void lowerCallingThread(const LoweredScheduling& scheduling) {
    sched_param parameters{};
    parameters.sched_priority = 0;
    // On Linux, id 0 names the calling thread, not the whole process, for all three calls.
    ::sched_setscheduler(0, scheduling.policy, &parameters);
    // Only ever raise the niceness: a recorder already running nicer than this stays so.
    if (::getpriority(PRIO_PROCESS, 0) < scheduling.niceness) {
        ::setpriority(PRIO_PROCESS, 0, scheduling.niceness);
    }
    if (scheduling.io == IoClass::idle) {
        ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
    }
}

LoweredGroup backgroundWorkGroup() {
    return LoweredGroup{19, kIdleCpuWeight};
}

bool enterSessionOfItsOwn(std::optional<int> autogroupNiceness) {
    // The new session comes with an autogroup of its own at nice 0 (while autogroups are on).
    if (::setsid() < 0) {
        return false;
    }
    if (autogroupNiceness) {
        setOwnAutogroupNiceness(*autogroupNiceness);
    }
    return true;
}

}  // namespace orvalen
