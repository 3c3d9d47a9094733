// ByteTokens.h: the byte tokens "<0xNN>" that stand for one UTF-8 byte of a character the
// vocabulary does not hold. The tokenizer writes them when a word falls back to bytes and reads
// them back when it decodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gliner2 {

// "<0x" + two upper-case hexadecimal digits + ">", for example "<0xC3>".
std::string byteToken(std::uint8_t byte);

// The byte of a token that begins with "<0x" and ends with ">", or nullopt when `token` is not such
// a token or its digits do not give a byte. The digits may carry one leading "+" or "-" and be of
// either case; the value must lie in 0 … 255 ("-0" is 0, "-1" is no byte).
std::optional<std::uint8_t> parseByteToken(std::string_view token);

bool looksLikeByteToken(std::string_view token);

}  // namespace gliner2
