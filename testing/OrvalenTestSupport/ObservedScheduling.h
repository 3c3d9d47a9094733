// ObservedScheduling.h: how the kernel schedules a thread, read from outside as a test checks it:
// the policy and nice value from /proc/<pid>/task/<tid>/stat (proc(5): fields 41 and 19, counted from
// the last ")" because the command name may hold blanks and parentheses) and the I/O priority class
// from ioprio_get(2), with the processor time the thread has used. The thread's name comes from
// /proc/<pid>/task/<tid>/comm.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalen::testing {

// The I/O priority classes of <linux/ioprio.h>; none: the thread never set one (it then follows its
// nice value within the best-effort class).
enum class ObservedIoClass { none = 0, realtime = 1, bestEffort = 2, idle = 3 };

struct ObservedScheduling {
    int policy = 0;  // SCHED_OTHER, SCHED_BATCH, SCHED_IDLE, ...
    int niceness = 0;
    ObservedIoClass io = ObservedIoClass::none;
    long processorTicks = 0;  // user and system time so far (fields 14 and 15), in clock ticks
};

// Throws std::runtime_error naming the file when the thread is gone or its stat line is short.
ObservedScheduling observedScheduling(pid_t pid, pid_t tid);
// The process's main thread (its id is the process's).
ObservedScheduling observedScheduling(pid_t pid);

struct ObservedThread {
    pid_t tid = 0;
    std::string name;  // at most 15 bytes: the program's name unless the thread named itself
};

// The threads of the process now, by id. Threads that end while the folder is read are left out.
std::vector<ObservedThread> observedThreads(pid_t pid);

}  // namespace orvalen::testing
