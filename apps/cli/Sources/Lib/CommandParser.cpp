#include "CommandParser.h"

#include <Lib/CLIError.h>
#include <Lib/DateInput.h>
#include <Lib/FullTextKeyword.h>
#include <Lib/TimePresets.h>
#include <OrvalenFoundation/EnvironmentValue.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace orvalen::query {

namespace {

constexpr std::array<std::string_view, 6> kValueOptions = {"--limit", "--since", "--from",
                                                           "--to",    "--app",   "--kind"};

bool contains(const std::vector<std::string>& args, std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

bool isOption(std::string_view argument) {
    return argument == "-h" || argument == "-v" || argument.starts_with("--");
}

// The argument after the first occurrence of `option`, if there is one.
std::optional<std::string> valueAfter(const std::vector<std::string>& args, std::string_view option) {
    const auto found = std::find(args.begin(), args.end(), option);
    if (found == args.end() || std::next(found) == args.end()) {
        return std::nullopt;
    }
    return *std::next(found);
}

// The same, but an option in the value's place counts as no value.
std::optional<std::string> plainValueAfter(const std::vector<std::string>& args, std::string_view option) {
    auto value = valueAfter(args, option);
    if (value && value->starts_with("--")) {
        return std::nullopt;
    }
    return value;
}

RecentCommand presetCommand(std::optional<std::string> preset, const ArgumentScan& scan) {
    RecentCommand command;
    command.preset = std::move(preset);
    command.compact = scan.compactRequested && !scan.full;
    command.limit = scan.limit;
    return command;
}

const std::string kMissingKeyword =
    "Missing keyword. Usage: orvalen-query search <keyword> [--app <name>] [--since <duration>] "
    "[--from YYYY-MM-DD] [--to YYYY-MM-DD] [--latest] [--limit N] [--compact]";

SearchCommand scanSearch(const std::vector<std::string>& args, const ArgumentScan& scan, double now,
                         const LocalCalendar& calendar) {
    SearchCommand command;
    command.compact = scan.compactRequested && !scan.full;
    bool haveKeyword = false;
    const auto searchWord = std::find(args.begin(), args.end(), "search");
    for (auto it = std::next(searchWord); it != args.end(); ++it) {
        const std::string& argument = *it;
        if (argument == "--app" || argument == "--from" || argument == "--to" || argument == "--since" ||
            argument == "--limit") {
            if (std::next(it) == args.end() || std::next(it)->starts_with("--")) {
                throw CLIError::unknownError("Missing value for " + argument + ".");
            }
            const std::string& value = *++it;
            if (argument == "--app") {
                command.appFilter = value;
            } else if (argument == "--from") {
                command.from = parseSearchDateInput(value, "--from", calendar).epoch;
            } else if (argument == "--to") {
                command.to = parseSearchDateArgument(value, "--to", /*isEndOfDay=*/true, calendar);
            } else if (argument == "--limit") {
                command.limit = parseInteger(value).value_or(50);
            } else {
                const TimeRange window = TimePresets::recent(value, now);
                command.from = window.from;
                command.to = window.to;
            }
        } else if (argument == "--latest") {
            command.latestOnly = true;
        } else if (argument == "--compact") {
            command.compact = true;
        } else if (argument == "--full") {
            command.compact = false;
        } else if (argument == "--images") {
            command.images = true;
        } else if (argument == "--collapse") {
            command.collapse = true;
        } else if (argument.starts_with("--")) {
            throw CLIError::unknownError("Unknown flag '" + argument + "'.");
        } else if (!haveKeyword) {
            command.keyword = argument;
            haveKeyword = true;
        }
    }
    // A blank keyword names nothing to search for, just as a missing one.
    if (!haveKeyword || isBlankKeyword(command.keyword)) {
        throw CLIError::invalidTimeRange(kMissingKeyword);
    }
    if (command.from && command.to && *command.to < *command.from) {
        throw CLIError::invalidTimeRange("--from must be before or equal to --to");
    }
    command.limit = std::clamp<std::int64_t>(command.limit, 1, 200);
    if (command.latestOnly) {
        command.limit = 1;
    }
    return command;
}

}  // namespace

ArgumentScan scanArguments(const std::vector<std::string>& args) {
    ArgumentScan scan;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (isOption(argument)) {
            const bool takesValue =
                std::find(kValueOptions.begin(), kValueOptions.end(), argument) != kValueOptions.end();
            if (takesValue && i + 1 < args.size()) {
                ++i;
            }
            continue;
        }
        scan.positional.push_back(argument);
    }
    scan.compactRequested = contains(args, "--compact");
    scan.full = contains(args, "--full");
    scan.jsonFlag = contains(args, "--json");
    if (const auto value = valueAfter(args, "--limit")) {
        scan.limit = parseInteger(*value);
    }
    return scan;
}

bool wantsManifest(const std::vector<std::string>& args) {
    return contains(args, "--help") && contains(args, "--json");
}

Command parseCommand(const std::vector<std::string>& args, const ArgumentScan& scan, double now,
                     const LocalCalendar& calendar) {
    const std::string* first = scan.positional.empty() ? nullptr : &scan.positional.front();
    if (contains(args, "--help") || contains(args, "-h") || (first != nullptr && *first == "help")) {
        return HelpCommand{};
    }
    if (contains(args, "--version") || contains(args, "-v")) {
        return VersionCommand{};
    }
    if (first == nullptr) {
        return presetCommand("today", scan);
    }
    const std::string& word = *first;
    if (word == "version") {
        return VersionCommand{};
    }
    if (word == "today" || word == "yesterday" || word == "this-week" || word == "last-active-day") {
        return presetCommand(word, scan);
    }
    if (word == "recent") {
        const auto since = plainValueAfter(args, "--since");
        if (!since) {
            throw CLIError::invalidTimeRange(
                "'recent' requires --since <duration>. Usage: recent --since 2h");
        }
        RecentCommand command = presetCommand(std::nullopt, scan);
        command.since = since;
        command.images = contains(args, "--images");
        return command;
    }
    if (word == "range") {
        const auto from = valueAfter(args, "--from");
        if (!from) {
            throw CLIError::invalidTimeRange(
                "'range' requires --from flag. Usage: range --from 2026-04-01 --to 2026-04-07");
        }
        const auto to = valueAfter(args, "--to");
        if (!to) {
            throw CLIError::invalidTimeRange(
                "'range' requires --to flag. Usage: range --from 2026-04-01 --to 2026-04-07");
        }
        RecentCommand command = presetCommand("range", scan);
        command.rangeFrom = from;
        command.rangeTo = to;
        return command;
    }
    if (word == "search") {
        return scanSearch(args, scan, now, calendar);
    }
    if (word == "support-context") {
        return SupportContextCommand{};
    }
    if (word == "entities") {
        EntitiesCommand command;
        command.since = plainValueAfter(args, "--since");
        command.kind = plainValueAfter(args, "--kind");
        command.limit = scan.limit.value_or(100);
        return command;
    }
    if (word == "status") {
        return StatusCommand{scan.jsonFlag};
    }
    if (word == "top") {
        return TopCommand{};
    }
    throw CLIError::invalidTimeRange("Unrecognized command '" + word + "'. Use --help for usage.");
}

}  // namespace orvalen::query
