// Command.h: one parsed command line of orvalen-query, built by parseCommand (CommandParser.h) and
// answered by the dispatch (QueryTool.cpp) through the answer function of the command's own file.
// Times are seconds since 1970 throughout the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvalen::query {

// Every time-window command: preset is "today", "yesterday", "this-week", "last-active-day" or
// "range"; no preset means "recent" with `since`.
struct RecentCommand {
    std::optional<std::string> preset;
    std::optional<std::string> since;
    bool images = false;
    bool compact = false;
    std::optional<std::int64_t> limit;
    std::optional<std::string> rangeFrom;
    std::optional<std::string> rangeTo;
    friend bool operator==(const RecentCommand&, const RecentCommand&) = default;
};

struct SearchCommand {
    std::string keyword;
    std::optional<std::string> appFilter;
    std::optional<double> from;
    std::optional<double> to;
    bool latestOnly = false;
    std::int64_t limit = 50;
    bool compact = false;
    bool images = false;
    bool collapse = false;
    friend bool operator==(const SearchCommand&, const SearchCommand&) = default;
};

struct EntitiesCommand {
    std::optional<std::string> since;
    std::optional<std::string> kind;
    std::int64_t limit = 100;
    friend bool operator==(const EntitiesCommand&, const EntitiesCommand&) = default;
};

struct StatusCommand {
    bool jsonFlag = false;
    friend bool operator==(const StatusCommand&, const StatusCommand&) = default;
};

struct SupportContextCommand {
    friend bool operator==(const SupportContextCommand&, const SupportContextCommand&) = default;
};

struct TopCommand {
    friend bool operator==(const TopCommand&, const TopCommand&) = default;
};

struct HelpCommand {
    friend bool operator==(const HelpCommand&, const HelpCommand&) = default;
};

struct VersionCommand {
    friend bool operator==(const VersionCommand&, const VersionCommand&) = default;
};

using Command = std::variant<RecentCommand, SearchCommand, EntitiesCommand, StatusCommand,
                             SupportContextCommand, TopCommand, HelpCommand, VersionCommand>;

}  // namespace orvalen::query
