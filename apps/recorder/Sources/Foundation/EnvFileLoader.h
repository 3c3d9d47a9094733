// EnvFileLoader.h: the settings file ~/.orvalen/.env. Called once at launch, before any component
// reads a setting; copies the file's KEY=VALUE pairs into the process environment without ever
// overwriting a variable that is already set, so the environment the recorder was started with
// wins. Logs one "[ConfigLoader]" line; nothing in the file can stop the recorder, and neither can
// the path: a file that cannot be opened or read for any reason (a link loop, a folder or a pipe in
// its place, no permission, a read error) is treated as no file.
//
// Each line stands alone: one that is not UTF-8, or whose key holds a NUL character, is skipped with
// a log line naming its number, and the others apply. A leading UTF-8 byte-order mark is skipped.
// Loading takes time in proportion to the file and the environment.
//
// File format: UTF-8, one pair per line; lines end at any Unicode newline (EnvFileLines.h holds
// the line and key rules, which the settings page's rewrite shares). Blank lines and lines
// starting with "#" are skipped, as are lines without "=" or with an empty key. The key is trimmed;
// the value loses an inline comment (whitespace then "#"), then surrounding whitespace, then one
// pair of surrounding double or single quotes. Quotes protect a "#" only when the opening quote
// directly follows the "=". There is no escape processing and no "export" handling.
#pragma once

#include <string>

namespace orvalen {

// path may start with "~", which stands for the home folder.
void loadEnvFile(const std::string& path);

}  // namespace orvalen
