// ByteSizeText.h: a size as a person reads it, in decimal units as disks and download pages count
// them ("812 B", "35 KB", "2.4 MB", "300 MB", "1.6 GB"). Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvalen {

// Two significant figures below ten of a unit, whole units above.
std::string byteSizeText(double bytes);
std::string byteSizeText(std::int64_t bytes);
std::string byteSizeText(std::uintmax_t bytes);

}  // namespace orvalen
