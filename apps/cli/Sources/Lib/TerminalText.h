// TerminalText.h: text from files the tool does not control (the status file, the database, the
// logs), made safe to print to a terminal. A control character in it would reach the terminal as a
// command: an OSC sequence retitles the window, others move the cursor, rewrite earlier lines or
// answer with keystrokes. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvalen::query {

// `text` with every control character except newline and tab shown as an escape instead of sent:
// C0 controls and DEL as "\x1B", C1 controls (U+0080 to U+009F, which some terminals obey like their
// ESC forms) as "\u009B". Everything else, and any byte that is not part of valid UTF-8, is kept.
std::string escapeControlCharacters(std::string_view text);

}  // namespace orvalen::query
