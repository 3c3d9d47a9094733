// LoweredScheduling.h: running work of the recorder's behind the person's own programs. A thread is
// given a lower scheduling policy (SCHED_BATCH, SCHED_IDLE), a niceness that is only ever raised, and
// optionally the idle I/O class, whose reads and writes wait until no one else uses the disk.
//
// Linux keeps all three per thread, and a thread or process started afterwards inherits them from the
// thread that starts it (pthread_create, fork; exec keeps them). So lowering a thread before it makes
// its helpers, or a child between fork and exec, lowers everything that comes after. Users: the model
// bridge's launch (Subprocess, in the child) and the entity extractor's thread.
//
// They act only among the threads of one scheduling group (SchedulingGroups.h). A process of its own
// can also be lowered among the groups (LoweredGroup): a session of its own with its autogroup's nice
// value raised (enterSessionOfItsOwn(), in the child), or a cgroup of its own at a low cpu weight,
// which only the user's service manager can make (Bridge/ServiceManagerScopes.port.h). Threads of one
// process share its session and its cgroup, so they cannot be lowered among the groups apart from it.
#pragma once

#include <cstdint>
#include <optional>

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

// A cgroup's cpu weight as systemd's CPUWeight= takes it, 1 to 10000 and 100 by default; this value,
// systemd's own on its bus, stands for "idle" (cpu.idle: the cgroup runs only on processors its
// siblings leave unused).
inline constexpr std::uint64_t kIdleCpuWeight = 0;

// How a process of its own is lowered among the scheduling groups: the nice value of an autogroup of
// its own, and the cpu weight of a cgroup of its own.
struct LoweredGroup {
    int autogroupNiceness = 0;
    std::uint64_t cpuWeight = 100;

    friend bool operator==(const LoweredGroup&, const LoweredGroup&) = default;
};

// Background work's: nice 19 and idle, the least either kind of group can be given. Beside a busy
// program of another session, an autogroup at nice 19 gets about 1.5 % of a processor (weight 15
// against 1024).
LoweredGroup backgroundWorkGroup();

// For a child between fork and exec (async-signal-safe): a session of its own (setsid(2)), which is a
// process group of its own too and, where autogroups decide, a scheduling group of its own; then,
// given a niceness, that autogroup's nice value, through /proc/self/autogroup. The kernel lets a
// process without CAP_SYS_ADMIN set an autogroup's nice value only once in a tenth of a second across
// the whole system (EAGAIN otherwise), so a refusal is tried again for up to a second. Returns false
// only when setsid failed (the caller is a process group leader); a nice value the kernel keeps
// refusing is left, for the launcher to read back (SchedulingGroups.h, autogroupOf()).
bool enterSessionOfItsOwn(std::optional<int> autogroupNiceness);

}  // namespace orvalen
