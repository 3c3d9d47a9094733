// SupportText.h: the text work the support page's parts share before a value leaves the computer or
// lands in the user's draft: a text of many lines made one line, the home folder's path written as
// "~", and a value made safe for the diagnostics summary. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::support {

// The text's lines (split at every line break), each trimmed, blank ones dropped, joined with one
// space; none when nothing is left (also for no text).
std::optional<std::string> joinedIntoOneLine(std::optional<std::string_view> text);

// Every occurrence of the home folder's path that names the folder itself or something inside it
// ("/home/ana" or "/home/ana/…", not "/home/anabel") written as "~", so a message does not carry
// the user's account name. A home of "/" or none changes nothing.
std::string withHomeAsTilde(std::string_view text, const std::filesystem::path& home);

// A value for the diagnostics summary: home as "~", made one line (an empty value stays empty),
// and cut to `limit` characters. Invalid UTF-8 is repaired with U+FFFD.
std::string summaryValue(std::string_view text, const std::filesystem::path& home, std::size_t limit);

}  // namespace orvalen::support
