// PrivateMountNamespace.cpp: unshare, then no mount event of ours propagates back.
#include "PrivateMountNamespace.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace orvalen::testing {

std::optional<std::string> enterPrivateMountNamespace() {
    thread_local std::optional<std::optional<std::string>> entered;
    if (entered) {
        return *entered;
    }
    if (::geteuid() != 0) {
        entered = std::optional<std::string>("mounting a file system of the test's own needs root");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        entered =
            std::optional<std::string>(std::string("cannot make a mount namespace: ") + std::strerror(errno));
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        entered = std::optional<std::string>(std::string("cannot make the mounts private: ") +
                                             std::strerror(errno));
    } else {
        entered = std::optional<std::string>();
    }
    return *entered;
}

}  // namespace orvalen::testing
