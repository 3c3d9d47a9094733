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

EnvFileEntry parseEnvFileLine(std::u32string_view line) {
    EnvFileEntry entry;
    const std::u32string_view trimmed = trimHorizontalSpace(line);
    if (trimmed.empty()) {
        return entry;
    }
    if (trimmed.front() == U'#') {
        entry.kind = EnvFileEntry::Kind::comment;
        return entry;
    }
    const size_t equals = trimmed.find(U'=');
    if (equals == std::u32string_view::npos) {
        entry.kind = EnvFileEntry::Kind::noEquals;
        return entry;
    }
    std::u32string_view key = trimHorizontalSpace(trimmed.substr(0, equals));
    // The shell's form: "export" and a space before the name (a name "export" alone stays itself).
    constexpr std::u32string_view kExport = U"export";
    if (key.size() > kExport.size() && key.starts_with(kExport) &&
        trimHorizontalSpace(key.substr(kExport.size(), 1)).empty()) {
        key = trimHorizontalSpace(key.substr(kExport.size()));
        entry.exported = true;
    }
    if (key.empty()) {
        entry.kind = EnvFileEntry::Kind::noName;
        return entry;
    }
    entry.kind = EnvFileEntry::Kind::setting;
    entry.key = encodeUtf8(key);
    entry.rawValue = std::u32string(trimmed.substr(equals + 1));
    return entry;
}

std::optional<std::string> envFileKey(std::u32string_view line) {
    EnvFileEntry entry = parseEnvFileLine(line);
    if (entry.kind != EnvFileEntry::Kind::setting) {
        return std::nullopt;
    }
    return std::move(entry.key);
}

}  // namespace orvalen
