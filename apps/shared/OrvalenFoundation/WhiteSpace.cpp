// WhiteSpace.cpp: ICU's White_Space property over decoded code points.
#include "WhiteSpace.h"

#include <OrvalenFoundation/Utf8.h>

#include <unicode/uchar.h>

#include <cstddef>

namespace orvalen {

bool isWhiteSpace(char32_t codePoint) {
    return u_isUWhiteSpace(static_cast<UChar32>(codePoint));
}

bool isLineBreak(char32_t codePoint) {
    return (codePoint >= U'\n' && codePoint <= U'\r') || codePoint == U'\u0085' || codePoint == U'\u2028' ||
           codePoint == U'\u2029';
}

std::u32string_view trimWhiteSpace(std::u32string_view text) {
    while (!text.empty() && isWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string trimWhiteSpace(std::string_view text) {
    const std::u32string codePoints = decodeUtf8(toValidUtf8(text)).value_or(std::u32string());
    return encodeUtf8(trimWhiteSpace(std::u32string_view(codePoints)));
}

std::vector<std::u32string_view> nonEmptyTrimmedLines(std::u32string_view text) {
    std::vector<std::u32string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            const std::u32string_view line = trimWhiteSpace(text.substr(start, i - start));
            if (!line.empty()) {
                lines.push_back(line);
            }
            start = i + 1;
        }
    }
    return lines;
}

}  // namespace orvalen
