// ProcessorTimes.h: how long a process's threads have run on a processor, and how long they were
// ready to run but waited for one, from the kernel's scheduler statistics
// (/proc/<pid>/task/<tid>/schedstat: nanoseconds on a processor, nanoseconds waiting on a run queue,
// time slices). Waiting grows while other programs keep every processor busy, which is how an
// idle-class process (LoweredScheduling.h) is held back. The threads of the process's children, and
// of theirs, count too: a process that waits for a child of its own (a compiler it runs, say) is held
// back through it. The kernel adds a wait to a thread's sum only when the thread gets a processor at
// last, so a thread kept waiting for longer than a reading's interval shows neither running nor
// waiting in it: such a thread is ready to run (state R in /proc/<pid>/task/<tid>/stat) all along,
// and `runnable` says so. Any thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>

#include <sys/types.h>

namespace orvalen {

struct ThreadTimes {
    std::chrono::nanoseconds running{0};
    std::chrono::nanoseconds waiting{0};
};

struct ProcessorTimes {
    std::chrono::nanoseconds running{0};
    std::chrono::nanoseconds waiting{0};
    bool runnable = false;  // a thread was running or ready to run when they were read
    // Each thread's own, by thread id, when read from /proc; empty when the sums were made otherwise.
    std::map<pid_t, ThreadTimes> threads;
};

// The sums over the threads of the process and its descendants now; nullopt when the process is gone
// or the kernel keeps no scheduler statistics.
std::optional<ProcessorTimes> processorTimesOf(pid_t pid);

// What the threads did between two readings: the growth of the threads in both, and all of the times
// of threads that came meanwhile; a thread that ended took its times with it. Without the threads of
// both, the sums' difference. `runnable` is the later reading's.
ProcessorTimes processorTimeBetween(const ProcessorTimes& earlier, const ProcessorTimes& later);

}  // namespace orvalen
