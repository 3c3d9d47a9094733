// ProcessorTimes.h: how long a process's threads have run on a processor, and how long they were
// ready to run but waited for one, from the kernel's scheduler statistics
// (/proc/<pid>/task/<tid>/schedstat: nanoseconds on a processor, nanoseconds waiting on a run queue,
// time slices). Waiting grows while other programs keep every processor busy, which is how an
// idle-class process (LoweredScheduling.h) is held back. The kernel adds a wait to a thread's sum
// only when the thread gets a processor at last, so a thread kept waiting for longer than a reading's
// interval shows neither running nor waiting in it: such a thread is ready to run (state R in
// /proc/<pid>/task/<tid>/stat) all along, and `runnable` says so. Any thread.
#pragma once

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace orvalen {

struct ProcessorTimes {
    std::chrono::nanoseconds running{0};
    std::chrono::nanoseconds waiting{0};
    bool runnable = false;  // a thread was running or ready to run when they were read
};

// The sums over the process's threads now; nullopt when the process is gone or the kernel keeps no
// scheduler statistics. Threads that ended take their times with them.
std::optional<ProcessorTimes> processorTimesOf(pid_t pid);

}  // namespace orvalen
