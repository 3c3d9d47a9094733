// EnvFileLines.h: how the settings file ~/.orvalen/.env divides into lines and which key a line
// sets. The loader (EnvFileLoader) reads the file with these rules and the settings page rewrites
// one line of it with the same rules, so the line the page replaces is the line the loader reads.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen {

// One line of the file: its text and the line break that ends it (empty for the last line, which
// no break ends). Joining text and terminator of every line gives the file back byte for byte.
struct EnvFileLine {
    std::u32string text;
    std::u32string terminator;
};

// Splits at every line break (line feed, vertical tab, form feed, carriage return, U+0085, U+2028,
// U+2029), each a line end of its own: a carriage return and line feed pair ends one line and
// leaves an empty one. Empty text gives one empty line, and text that ends with a break gives a
// final empty line.
std::vector<EnvFileLine> splitEnvFileLines(std::u32string_view text);

// What one line of the file is, and the setting it holds.
struct EnvFileEntry {
    enum class Kind {
        blank,     // nothing but spaces
        comment,   // its first non-space character is "#"
        setting,   // NAME=value
        noEquals,  // text without "=": no setting
        noName,    // nothing before its first "=" (setenv cannot set an empty name)
    };
    Kind kind = Kind::blank;
    // A setting's name: the text before its first "=", without the spaces around it and without an
    // "export " in front (the shell form: "export NAME=value" sets NAME). Letter case is kept: names
    // are compared exactly.
    std::string key;
    bool exported = false;  // written in the shell's form, "export NAME=value"
    // A setting's value as written: everything after the first "=" of the line, trimmed of the
    // spaces that end the line, not of those that follow the "=".
    std::u32string rawValue;
};

EnvFileEntry parseEnvFileLine(std::u32string_view line);

// The key the line sets (parseEnvFileLine's), or none for any line that sets nothing.
std::optional<std::string> envFileKey(std::u32string_view line);

// Spaces, tabs and the other Unicode horizontal spaces (general category Zs) removed from both
// ends; line breaks are not touched.
std::u32string_view trimHorizontalSpace(std::u32string_view text);

}  // namespace orvalen
