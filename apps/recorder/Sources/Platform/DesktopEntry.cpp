// DesktopEntry.cpp: encoding in the reverse order of a launcher's decoding, which undoes the string
// escapes first, then the quoting, then expands the field codes.
#include "DesktopEntry.h"

#include <OrvalenFoundation/Utf8.h>

#include <cctype>

namespace orvalen::platform {

namespace {

constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool isForbiddenControl(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

std::string_view trimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

}  // namespace

std::optional<std::string> execArgument(std::string_view argument) {
    if (!isValidUtf8(argument)) {
        return std::nullopt;
    }
    std::string fieldCodesEscaped;
    bool needsQuotes = argument.empty();
    for (const char c : argument) {
        if (isForbiddenControl(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        needsQuotes = needsQuotes || kReservedCharacters.find(c) != std::string_view::npos || c == '\r';
        fieldCodesEscaped += c;
        if (c == '%') {
            fieldCodesEscaped += '%';
        }
    }
    std::string quoted;
    if (needsQuotes) {
        quoted += '"';
        for (const char c : fieldCodesEscaped) {
            if (kEscapedInQuotes.find(c) != std::string_view::npos) {
                quoted += '\\';
            }
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = std::move(fieldCodesEscaped);
    }
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

namespace {

// The entry's group with `rest` after its Exec and Terminal keys.
std::optional<std::string> applicationEntry(const std::filesystem::path& executable, std::string_view rest) {
    const std::optional<std::string> exec =
        executable.is_absolute() ? execArgument(executable.native()) : std::nullopt;
    if (!exec) {
        return std::nullopt;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvalen\n"
           "Comment=Private local work memory\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n" +
           std::string(rest);
}

}  // namespace

std::optional<std::string> autostartEntry(const std::filesystem::path& executable) {
    return applicationEntry(executable, "X-GNOME-Autostart-enabled=true\n");
}

std::optional<std::string> launcherEntry(const std::filesystem::path& executable) {
    return applicationEntry(executable, "Icon=orvalen\nCategories=Utility;\nStartupNotify=false\n");
}

bool isAutostartEntryActive(std::string_view entryText) {
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!entryText.empty()) {
        const auto end = entryText.find('\n');
        const std::string_view line = trimmedLine(entryText.substr(0, end));
        entryText = end == std::string_view::npos ? std::string_view() : entryText.substr(end + 1);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmedLine(line.substr(0, equals));
        const std::string_view value = trimmedLine(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return sawMainGroup;
}

}  // namespace orvalen::platform
