// StatusFileRoundTrip.h: the check both status files' targets make. A status file's reader takes
// any bytes; what it accepts must survive its writer: encoding it and reading it back gives the
// same record.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace orvalen::fuzz {

// StatusFile: a record with static decode(std::string_view) -> optional and encode() -> text.
template <typename StatusFile>
void decodeAndEncodeAgain(const std::uint8_t* data, std::size_t size) {
    const auto record = StatusFile::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record && StatusFile::decode(record->encode()) != record) {
        std::abort();
    }
}

}  // namespace orvalen::fuzz
