// LoweredScheduling.cpp: sched_setscheduler, setpriority and ioprio_set on the calling thread.
#include "LoweredScheduling.h"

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

}  // namespace orvalen
