// PrivateMountNamespace.h: file systems a test mounts for itself (a small disk to fill, a folder made
// read-only), seen by nothing outside it. The calling thread moves into a mount namespace of its own
// once (unshare(CLONE_NEWNS), every mount below "/" made private), so its mounts reach only that
// thread and the threads and children it starts afterwards, and go when the test process ends. Needs the
// right to mount, which root has; elsewhere the reason comes back, and the tests that need it skip with it.
#pragma once

#include <optional>
#include <string>

namespace orvalen::testing {

// Enters the namespace (once for the thread; later calls do nothing), or says why it cannot.
std::optional<std::string> enterPrivateMountNamespace();

}  // namespace orvalen::testing
