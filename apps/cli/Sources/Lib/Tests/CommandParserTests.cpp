// CommandParserTests.cpp: from raw arguments to the command, and every argument error with its code
// and message. Runs under ASan+UBSan: the parser reads whatever a user or an agent types.
#include <Lib/CLIError.h>
#include <Lib/CommandParser.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalen::query {
namespace {

using Args = std::vector<std::string>;

constexpr double kNow = 1775000000;  // 2026-03-31T23:33:20Z

Command parse(const Args& args) {
    const LocalCalendar calendar("UTC", "en_US");
    return parseCommand(args, scanArguments(args), kNow, calendar);
}

RecentCommand preset(const char* name, bool compact = false,
                     std::optional<std::int64_t> limit = std::nullopt) {
    RecentCommand command;
    command.preset = name;
    command.compact = compact;
    command.limit = limit;
    return command;
}

SearchCommand search(const char* keyword, std::int64_t limit = 50) {
    SearchCommand command;
    command.keyword = keyword;
    command.limit = limit;
    return command;
}

TEST(CommandParser, ChoosesTheCommand) {
    RecentCommand recentSince;
    recentSince.since = "2h";
    RecentCommand recentWithImages = recentSince;
    recentWithImages.images = true;
    RecentCommand range = preset("range");
    range.rangeFrom = "a";
    range.rangeTo = "b";
    RecentCommand rangeWithOptionValues = preset("range");
    rangeWithOptionValues.rangeFrom = "--to";
    rangeWithOptionValues.rangeTo = "--to";  // the first "--to" is the value of "--from"
    SearchCommand searchCompact = search("foo");
    searchCompact.compact = true;
    SearchCommand searchAll = search("build failed", 1);
    searchAll.appFilter = "Xcode";
    searchAll.latestOnly = true;
    searchAll.images = true;
    searchAll.collapse = true;
    EntitiesCommand entitiesDefault;
    EntitiesCommand entitiesAll{"2h", "app", 7};

    const struct {
        Args args;
        Command expected;
    } cases[] = {
        {{}, preset("today")},
        {{"--json"}, preset("today")},
        {{"--limit", "3"}, preset("today", false, 3)},
        {{"today", "--compact"}, preset("today", true)},
        {{"today", "--compact", "--full"}, preset("today")},
        {{"today", "--images", "--latest", "--foo"}, preset("today")},
        {{"yesterday", "--limit", "-3"}, preset("yesterday", false, -3)},
        {{"this-week", "--limit", "x"}, preset("this-week")},
        {{"last-active-day", "--limit", "5", "--limit", "9"}, preset("last-active-day", false, 5)},
        {{"today", "--limit", "99999999999999999999"}, preset("today")},
        {{"today", "--limit"}, preset("today")},
        {{"recent", "--since", "2h"}, recentSince},
        {{"--since", "2h", "recent"}, recentSince},
        {{"recent", "--since", "2h", "--images"}, recentWithImages},
        {{"range", "--from", "a", "--to", "b"}, range},
        {{"range", "--from", "--to", "--to", "x"}, rangeWithOptionValues},
        {{"search", "foo", "bar"}, search("foo")},
        {{"--compact", "search", "foo"}, searchCompact},
        {{"--json", "search", "foo"}, search("foo")},
        {{"search", "foo", "--compact", "--full"}, search("foo")},
        {{"search", "foo", "--limit", "x"}, search("foo")},
        {{"search", "foo", "--limit", ""}, search("foo")},
        {{"search", "foo", "--limit", "0"}, search("foo", 1)},
        {{"search", "foo", "--limit", "-4"}, search("foo", 1)},
        {{"search", "foo", "--limit", "500"}, search("foo", 200)},
        {{"search", "build failed", "--app", "Xcode", "--latest", "--limit", "20", "--images", "--collapse"},
         searchAll},
        {{"entities"}, entitiesDefault},
        {{"entities", "--since", "--json"}, entitiesDefault},
        {{"--kind", "app", "entities", "--since", "2h", "--limit", "7"}, entitiesAll},
        {{"status"}, StatusCommand{false}},
        {{"status", "--json"}, StatusCommand{true}},
        {{"support-context"}, SupportContextCommand{}},
        {{"top"}, TopCommand{}},
        {{"help"}, HelpCommand{}},
        {{"help", "--json"}, HelpCommand{}},
        {{"status", "--help"}, HelpCommand{}},
        {{"-h", "--version"}, HelpCommand{}},
        {{"version"}, VersionCommand{}},
        {{"-v"}, VersionCommand{}},
        {{"search", "foo", "--version"}, VersionCommand{}},
        {{"foo", "--version"}, VersionCommand{}},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& argument : c.args) {
            trace += "[" + argument + "] ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(parse(c.args), c.expected);
    }
}

TEST(CommandParser, SearchDatesAndSince) {
    const auto byDate =
        std::get<SearchCommand>(parse({"search", "foo", "--from", "2026-04-07", "--to", "2026-04-07"}));
    EXPECT_EQ(byDate.from, 1775520000.0);          // 2026-04-07T00:00:00Z
    EXPECT_EQ(byDate.to, 1775520000.0 + 86399.0);  // 23:59:59 the same day

    const auto bySince = std::get<SearchCommand>(parse({"search", "foo", "--since", "2h"}));
    EXPECT_EQ(bySince.from, kNow - 7200);
    EXPECT_EQ(bySince.to, kNow);

    // A later option overwrites the start of the --since window.
    const auto overwritten =
        std::get<SearchCommand>(parse({"search", "foo", "--since", "2h", "--from", "2026-03-31T12:00:00Z"}));
    EXPECT_EQ(overwritten.from, 1774958400.0);
    EXPECT_EQ(overwritten.to, kNow);
}

TEST(CommandParser, RejectsBadArgumentsWithCodeAndMessage) {
    const std::string usage = "Usage: range --from 2026-04-01 --to 2026-04-07";
    // A blank keyword is as missing as none.
    const std::string missingKeyword =
        "Missing keyword. Usage: orvalen-query search <keyword> [--app <name>] [--since <duration>] "
        "[--from YYYY-MM-DD] [--to YYYY-MM-DD] [--latest] [--limit N] [--compact]";
    const struct {
        Args args;
        const char* code;
        std::string message;
    } cases[] = {
        {{"foo"}, "INVALID_TIME_RANGE", "Unrecognized command 'foo'. Use --help for usage."},
        {{"-x"}, "INVALID_TIME_RANGE", "Unrecognized command '-x'. Use --help for usage."},
        {{"-"}, "INVALID_TIME_RANGE", "Unrecognized command '-'. Use --help for usage."},
        {{"Today"}, "INVALID_TIME_RANGE", "Unrecognized command 'Today'. Use --help for usage."},
        {{"recent"}, "INVALID_TIME_RANGE", "'recent' requires --since <duration>. Usage: recent --since 2h"},
        {{"recent", "--since", "--json"},
         "INVALID_TIME_RANGE",
         "'recent' requires --since <duration>. Usage: recent --since 2h"},
        {{"recent", "--since"},
         "INVALID_TIME_RANGE",
         "'recent' requires --since <duration>. Usage: recent --since 2h"},
        {{"range", "--to", "b"}, "INVALID_TIME_RANGE", "'range' requires --from flag. " + usage},
        {{"range", "--from"}, "INVALID_TIME_RANGE", "'range' requires --from flag. " + usage},
        {{"range", "--from", "a"}, "INVALID_TIME_RANGE", "'range' requires --to flag. " + usage},
        {{"search"}, "INVALID_TIME_RANGE", missingKeyword},
        {{"search", ""}, "INVALID_TIME_RANGE", missingKeyword},
        {{"search", " \t", "--limit", "3"}, "INVALID_TIME_RANGE", missingKeyword},
        {{"search", "\xC2\xA0", "foo"}, "INVALID_TIME_RANGE", missingKeyword},
        {{"search", "foo", "--json"}, "UNKNOWN_ERROR", "Unknown flag '--json'."},
        {{"search", "foo", "--kind", "app"}, "UNKNOWN_ERROR", "Unknown flag '--kind'."},
        {{"search", "foo", "--limit"}, "UNKNOWN_ERROR", "Missing value for --limit."},
        {{"search", "foo", "--app", "--latest"}, "UNKNOWN_ERROR", "Missing value for --app."},
        {{"search", "foo", "--from", "2026-04-08", "--to", "2026-04-07"},
         "INVALID_TIME_RANGE",
         "--from must be before or equal to --to"},
        {{"search", "foo", "--from", "04/07/2026"},
         "INVALID_TIME_RANGE",
         "Cannot parse --from date '04/07/2026'. Use ISO 8601 or yyyy-MM-dd format."},
        {{"search", "foo", "--to", "2026-04-07T10:00:00.5Z"},
         "INVALID_TIME_RANGE",
         "Cannot parse --to date '2026-04-07T10:00:00.5Z'. Use ISO 8601 or yyyy-MM-dd format."},
        {{"search", "foo", "--since", "90s"},
         "INVALID_TIME_RANGE",
         "Unknown duration unit 's'. Use m, h, d, or w."},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& argument : c.args) {
            trace += "[" + argument + "] ";
        }
        SCOPED_TRACE(trace);
        try {
            parse(c.args);
            ADD_FAILURE() << "no error";
        } catch (const CLIError& error) {
            EXPECT_STREQ(error.code(), c.code);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(CommandParser, ManifestNeedsTheLongHelpOption) {
    EXPECT_TRUE(wantsManifest({"--json", "--help"}));
    EXPECT_TRUE(wantsManifest({"search", "--help", "x", "--json"}));
    EXPECT_FALSE(wantsManifest({"-h", "--json"}));
    EXPECT_FALSE(wantsManifest({"help", "--json"}));
}

TEST(CommandParser, ValueOptionsSkipTheirValueWhenCollectingWords) {
    const ArgumentScan scan =
        scanArguments({"--app", "today", "--limit", "--since", "search", "-h", "x", "-", "-x"});
    EXPECT_EQ(scan.positional, (std::vector<std::string>{"search", "x", "-", "-x"}));
    EXPECT_FALSE(scan.limit);  // "--since" is no integer
}

}  // namespace
}  // namespace orvalen::query
