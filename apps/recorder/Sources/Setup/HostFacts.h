// HostFacts.h: the three facts by which a variant of each runtime asset is chosen: processor
// architecture, operating system and installed memory. They never fail: each falls back to a fixed
// value, which shows later as "no variant for this platform" rather than as an error here.
// Synchronous, no state; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvalen::setup {

// The machine name from uname(2) in the manifest's form ("x86_64", "aarch64"; "arm64" is reported
// as "aarch64"). "aarch64" when uname fails.
std::string hostArch();

// Always "linux".
std::string hostOS();

// Installed memory in whole GiB (see wholeGiBOfMemory), from sysconf; 0 when it cannot be read.
std::int64_t hostRamGB();

// Whole GiB of a memory total in bytes. The kernel reports a little less than the installed
// memory (it keeps some for itself and the firmware), so a total within 5 % below a whole GiB
// counts as that GiB: a 16 GiB machine reporting 15.6 GiB has 16; one reporting 15.0 GiB has 15.
std::int64_t wholeGiBOfMemory(std::uint64_t totalBytes);

}  // namespace orvalen::setup
