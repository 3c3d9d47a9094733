#include "EnvFileLines.h"

#include <OrvalenFoundation/Utf8.h>
#include <OrvalenFoundation/WhiteSpace.h>

namespace orvalen {

namespace {

bool isHorizontalSpace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::vector<EnvFileLine> splitEnvFileLines(std::u32string_view text) {
    std::vector<EnvFileLine> lines(1);
    for (char32_t c : text) {
        if (isLineBreak(c)) {
            lines.back().terminator.push_back(c);
            lines.emplace_back();
        } else {
            lines.back().text.push_back(c);
        }
    }
    return lines;
}

std::u32string_view trimHorizontalSpace(std::u32string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isHorizontalSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isHorizontalSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> envFileKey(std::u32string_view line) {
    const std::u32string_view trimmed = trimHorizontalSpace(line);
    if (trimmed.empty() || trimmed.front() == U'#') {
        return std::nullopt;
    }
    const size_t equals = trimmed.find(U'=');
    if (equals == std::u32string_view::npos) {
        return std::nullopt;
    }
    const std::u32string_view key = trimHorizontalSpace(trimmed.substr(0, equals));
    if (key.empty()) {
        return std::nullopt;  // setenv cannot set an empty name; such a line is as malformed as one without
                              // "="
    }
    return encodeUtf8(key);
}

}  // namespace orvalen
