#include "ByteTokens.h"

namespace gliner2 {

namespace {

constexpr std::string_view kPrefix = "<0x";
constexpr std::string_view kSuffix = ">";

std::optional<int> hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

}  // namespace

std::string byteToken(std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string token(kPrefix);
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0x0F];
    token += kSuffix;
    return token;
}

bool looksLikeByteToken(std::string_view token) {
    return token.starts_with(kPrefix) && token.ends_with(kSuffix) &&
           token.size() >= kPrefix.size() + kSuffix.size();
}

std::optional<std::uint8_t> parseByteToken(std::string_view token) {
    if (!looksLikeByteToken(token)) {
        return std::nullopt;
    }
    std::string_view digits = token.substr(kPrefix.size(), token.size() - kPrefix.size() - kSuffix.size());
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : digits) {
        const std::optional<int> digit = hexDigitValue(c);
        if (!digit) {
            return std::nullopt;
        }
        value = value * 16 + *digit;
        if (value > 0xFF) {  // stop before a long run of digits could overflow
            return std::nullopt;
        }
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace gliner2
