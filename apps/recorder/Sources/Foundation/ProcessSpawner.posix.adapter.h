// ProcessSpawner.posix.adapter.h: PosixProcessSpawner, the ProcessSpawner that starts a real
// child through Subprocess (fork and exec). It holds no state.
#pragma once

#include <Foundation/ProcessSpawner.port.h>

namespace orvalen {

class PosixProcessSpawner final : public ProcessSpawner {
public:
    std::unique_ptr<Subprocess> spawn(const Subprocess::Launch& launch) override;
};

// The shared instance; it holds no state.
ProcessSpawner& posixProcessSpawner();

}  // namespace orvalen
