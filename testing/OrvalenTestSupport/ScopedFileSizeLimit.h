// ScopedFileSizeLimit.h: lowers the process's file-size limit (RLIMIT_FSIZE) for a scope, so that a
// write past it fails part-way as it would on a full disk. SIGXFSZ, which would end the test
// process, is ignored meanwhile; both are restored at the end of the scope.
#pragma once

#include <cstdint>

#include <signal.h>
#include <sys/resource.h>

namespace orvalen::testing {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t limitBytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previousLimit_{};
    struct sigaction previousHandler_ {};
};

}  // namespace orvalen::testing
