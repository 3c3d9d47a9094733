// HostFacts.cpp: uname(2) and sysconf(3) instead of the tools, so no child process is needed.
#include "HostFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace orvalen::setup {

namespace {
constexpr std::uint64_t kBytesPerGiB = 1ULL << 30;
}  // namespace

std::string hostArch() {
    utsname names{};
    if (::uname(&names) != 0 || names.machine[0] == '\0') {
        return "aarch64";
    }
    const std::string machine = names.machine;
    return machine == "arm64" ? "aarch64" : machine;
}

std::string hostOS() {
    return "linux";
}

std::int64_t hostRamGB() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) {
        return 0;
    }
    return wholeGiBOfMemory(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes));
}

std::int64_t wholeGiBOfMemory(std::uint64_t totalBytes) {
    const std::uint64_t below = totalBytes / kBytesPerGiB;
    if (totalBytes % kBytesPerGiB == 0) {
        return static_cast<std::int64_t>(below);
    }
    // Shortfall to the next whole GiB at most 5 % of it: 20 * shortfall <= next.
    const std::uint64_t next = (below + 1) * kBytesPerGiB;
    const std::uint64_t shortfall = next - totalBytes;
    return static_cast<std::int64_t>(shortfall * 20 <= next ? below + 1 : below);
}

}  // namespace orvalen::setup
