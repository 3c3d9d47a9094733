// ProcessSpawner.posix.adapter.cpp: see ProcessSpawner.posix.adapter.h.
#include "ProcessSpawner.posix.adapter.h"

namespace orvalen {

std::unique_ptr<Subprocess> PosixProcessSpawner::spawn(const Subprocess::Launch& launch) {
    return Subprocess::spawn(launch);
}

ProcessSpawner& posixProcessSpawner() {
    // Never destroyed: a launch abandoned after its time-out may still be using it while the
    // process exits.
    static auto* const spawner = new PosixProcessSpawner();
    return *spawner;
}

}  // namespace orvalen
