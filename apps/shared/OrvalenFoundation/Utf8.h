// Utf8.h: strict UTF-8 decoding and encoding. Text from files, sockets and the database is UTF-8;
// decodeUtf8 rejects anything else (overlong forms, surrogates, code points past U+10FFFF,
// truncated sequences), and toValidUtf8 repairs it with U+FFFD where the caller must go on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvalen {

std::optional<std::u32string> decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u32string_view text);
// Each maximal invalid subsequence becomes U+FFFD; valid input is returned unchanged.
std::string toValidUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

}  // namespace orvalen
