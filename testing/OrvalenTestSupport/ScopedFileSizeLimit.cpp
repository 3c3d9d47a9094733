// ScopedFileSizeLimit.cpp: see ScopedFileSizeLimit.h.
#include "ScopedFileSizeLimit.h"

#include <stdexcept>

namespace orvalen::testing {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t limitBytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::getrlimit(RLIMIT_FSIZE, &previousLimit_) != 0 ||
        ::sigaction(SIGXFSZ, &ignore, &previousHandler_) != 0) {
        throw std::runtime_error("cannot read the file-size limit");
    }
    rlimit lowered = previousLimit_;
    lowered.rlim_cur = limitBytes;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
        ::sigaction(SIGXFSZ, &previousHandler_, nullptr);
        throw std::runtime_error("cannot lower the file-size limit");
    }
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previousLimit_);
    ::sigaction(SIGXFSZ, &previousHandler_, nullptr);
}

}  // namespace orvalen::testing
