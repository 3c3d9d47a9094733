// ProcessSpawner.port.h: starting a child process, as the recorder's process runners see it (the
// managed Python's runner in Setup, the support page's query-tool runner). The recorder passes
// PosixProcessSpawner, which starts a Subprocess; tests pass one that holds a launch back
// (testing::BlockingProcessSpawner), which is how a launch time-out is reached.
#pragma once

#include <Foundation/Subprocess.h>

#include <memory>

namespace orvalen {

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // Blocks until the program runs; throws std::system_error when it cannot be started. Any thread.
    // May block for long (an executable on a file system that hangs): callers that must not wait
    // call it on a thread of their own. The spawner must outlive every call.
    virtual std::unique_ptr<Subprocess> spawn(const Subprocess::Launch& launch) = 0;
};

}  // namespace orvalen
