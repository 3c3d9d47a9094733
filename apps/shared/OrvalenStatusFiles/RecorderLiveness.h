// RecorderLiveness.h: whether the recorder runs, as a reader outside it tells: the recorder that
// holds ~/.orvalen/recorder.lock writes its process id there, and a running process of that id
// whose program is the recorder's is the running recorder. The file is only read: its lock is never
// taken or tested, so a recorder starting at that moment is never disturbed. The query tool's `top`
// and `status` use it to tell a recorder that has ended within one refresh, and never to call one
// that runs but has not rewritten its status file lately (a slow start) stopped. Linux (/proc).
#pragma once

#include <filesystem>
#include <optional>

namespace orvalen::statusfiles {

enum class RecorderLiveness {
    running,  // the lock file names a live process of the recorder's program
    stopped,  // it names a process that has ended (or is another program now)
    unknown,  // no lock file, or no process id in it: an older recorder, or none ever ran here
};

inline constexpr const char* kRecorderLockFileName = "recorder.lock";
// The recorder's program name as the kernel keeps it (/proc/<pid>/comm).
inline constexpr const char* kRecorderProgramName = "orvalen";

// Reads <dataFolder>/recorder.lock and looks the process up under `proc` (/proc on a real system).
RecorderLiveness recorderLiveness(const std::filesystem::path& dataFolder,
                                  const std::filesystem::path& proc = "/proc");
// The running recorder's process id, where recorderLiveness() says running; none otherwise.
std::optional<long> runningRecorderProcess(const std::filesystem::path& dataFolder,
                                           const std::filesystem::path& proc = "/proc");

}  // namespace orvalen::statusfiles
