// CommandParser.h: from the raw arguments to a Command. Options may stand anywhere; the value
// options (--limit --since --from --to --app --kind) take the next argument whatever it looks like;
// options a command does not read are ignored, except after the word "search", where an unknown
// option is an error. Pure: the search dates read the given calendar and now. Runs under
// ASan+UBSan in the sanitizer suites.
#pragma once

#include <Lib/Command.h>
#include <OrvalenTime/LocalCalendar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::query {

// What the intake notes about the arguments before a command is chosen.
struct ArgumentScan {
    std::vector<std::string> positional;
    bool compactRequested = false;
    bool full = false;
    bool jsonFlag = false;
    std::optional<std::int64_t> limit;  // the value after the first --limit, when it is an integer
};

// The arguments without the program path.
ArgumentScan scanArguments(const std::vector<std::string>& args);

// "--help" together with "--json": the command manifest instead of a command.
bool wantsManifest(const std::vector<std::string>& args);

// Throws CLIError for every argument error (also for an unknown option after "search").
Command parseCommand(const std::vector<std::string>& args, const ArgumentScan& scan, double now,
                     const LocalCalendar& calendar);

}  // namespace orvalen::query
