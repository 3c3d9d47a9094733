// WhiteSpace.cpp: ICU's White_Space property over decoded code points.
#include "WhiteSpace.h"

#include <OrvalenFoundation/Utf8.h>

#include <unicode/uchar.h>

namespace orvalen {

bool isWhiteSpace(char32_t codePoint) {
    return u_isUWhiteSpace(static_cast<UChar32>(codePoint));
}

std::string trimWhiteSpace(std::string_view text) {
    const std::string valid = toValidUtf8(text);
    const std::u32string codePoints = decodeUtf8(valid).value_or(std::u32string());
    size_t first = 0;
    size_t end = codePoints.size();
    while (first < end && isWhiteSpace(codePoints[first])) {
        ++first;
    }
    while (end > first && isWhiteSpace(codePoints[end - 1])) {
        --end;
    }
    return encodeUtf8(std::u32string_view(codePoints).substr(first, end - first));
}

}  // namespace orvalen
