// EnvFileLoader.h: the settings file ~/.orvalen/.env. Called once at launch, before any component
// reads a setting; copies the file's KEY=VALUE pairs into the process environment without ever
// overwriting a variable that is already set, so the environment the recorder was started with
// wins. Logs a "[ConfigLoader]" line that names every variable it set; nothing in the file can stop
// the recorder, and neither can the path: a file that cannot be opened or read for any reason (a
// link loop, a folder or a FIFO in its place, no permission, a read error, more than 1 MiB) is
// used as no file, and the line says which it was.
//
// Each line stands alone: one that is not UTF-8, has no "=" or no name before it, or whose key
// holds a NUL character, is skipped with a log line naming its number and why, and the others
// apply. A value the recorder does not take for its setting (not of the setting's kind, outside its
// range: Foundation/SettingsTable.h) is set all the same, for the Settings page to show, and its
// line is named once in the log, which the setting's reader then leaves alone. A leading UTF-8
// byte-order mark is skipped. Loading takes time in proportion to the file and the environment.
//
// File format: UTF-8, one pair per line; lines end at any Unicode newline (EnvFileLines.h holds
// the line and key rules, which the settings page's rewrite shares). Blank lines and lines
// starting with "#" are skipped. The key is trimmed, and "export NAME=value" (the shell's form)
// sets NAME; the value loses an inline comment (whitespace then "#"), then surrounding whitespace,
// then one pair of surrounding double or single quotes. Quotes protect a "#" only when the opening
// quote directly follows the "=". There is no escape processing.
#pragma once

#include <string>

namespace orvalen {

// path may start with "~", which stands for the home folder.
void loadEnvFile(const std::string& path);

}  // namespace orvalen
