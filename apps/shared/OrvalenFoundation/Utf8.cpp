#include "Utf8.h"

namespace orvalen {

namespace {

// Decodes one code point at bytes[position]; returns the number of bytes it took, or 0 when the
// bytes there are not valid UTF-8 (then `length` is how many bytes to replace with U+FFFD).
size_t decodeOne(std::string_view bytes, size_t position, char32_t& codePoint, size_t& invalidLength) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(position);
    invalidLength = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (position + i >= bytes.size()) {
            invalidLength = i;
            return 0;
        }
        const unsigned char next = byte(position + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            invalidLength = i;
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    codePoint = value;
    return length;
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
    std::u32string result;
    result.reserve(bytes.size());
    size_t position = 0;
    while (position < bytes.size()) {
        char32_t codePoint = 0;
        size_t invalidLength = 0;
        const size_t used = decodeOne(bytes, position, codePoint, invalidLength);
        if (used == 0) {
            return std::nullopt;
        }
        result.push_back(codePoint);
        position += used;
    }
    return result;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            result.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (c >> 6)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (c >> 12)));
            result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (c >> 18)));
            result.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return result;
}

std::string toValidUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    size_t position = 0;
    while (position < bytes.size()) {
        char32_t codePoint = 0;
        size_t invalidLength = 0;
        const size_t used = decodeOne(bytes, position, codePoint, invalidLength);
        if (used == 0) {
            result += "\xEF\xBF\xBD";
            position += invalidLength;
        } else {
            result.append(bytes.substr(position, used));
            position += used;
        }
    }
    return result;
}

bool isValidUtf8(std::string_view bytes) {
    return decodeUtf8(bytes).has_value();
}

}  // namespace orvalen
