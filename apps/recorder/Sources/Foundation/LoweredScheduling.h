// LoweredScheduling.h: running work of the recorder's behind the person's own programs. A thread is
// given a lower scheduling policy (SCHED_BATCH, SCHED_IDLE), a niceness that is only ever raised, and
// optionally the idle I/O class, whose reads and writes wait until no one else uses the disk.
//
// Linux keeps all three per thread, and a thread or process started afterwards inherits them from the
// thread that starts it (pthread_create, fork; exec keeps them). So lowering a thread before it makes
// its helpers, or a child between fork and exec, lowers everything that comes after. Users: the model
// bridge's launch (Subprocess, in the child) and the entity extractor's thread.
#pragma once

namespace orvalen {

enum class IoClass {
    unchanged,  // the I/O class the thread had (best effort, from the recorder)
    idle,       // IOPRIO_CLASS_IDLE: served only when the disk is otherwise unused
};

struct LoweredScheduling {
    int policy = 0;    // SCHED_OTHER (0), SCHED_BATCH or SCHED_IDLE
    int niceness = 0;  // raised to this, never lowered
    IoClass io = IoClass::unchanged;

    friend bool operator==(const LoweredScheduling&, const LoweredScheduling&) = default;
};

// Background work: SCHED_IDLE (the thread runs only on a processor nothing else wants), nice 19, and
// idle I/O. A foreground program gets the cores the moment it wants them.
LoweredScheduling backgroundWorkScheduling();

// Applies `scheduling` to the calling thread. Async-signal-safe, so that a child may call it between
// fork and exec. A step the kernel refuses is skipped: lowering is a courtesy and never a reason to
// fail a launch or a computation.
void lowerCallingThread(const LoweredScheduling& scheduling);

}  // namespace orvalen
