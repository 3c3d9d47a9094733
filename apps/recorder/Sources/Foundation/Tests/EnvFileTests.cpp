// EnvFileTests.cpp: ~/.orvalen/.env as the recorder reads it at launch. Each case writes a real file
// in a temporary home and reads the process environment afterwards.
#include <Foundation/EnvFileLoader.h>

#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/Environment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace orvalen {
namespace {

using orvalen::testing::ScopedLogCapture;
using testing::ScopedEnvironmentVariable;
using testing::TemporaryHome;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

struct ValueCase {
    const char* name;
    std::string line;                     // written as "K=<line>"
    std::optional<std::string> expected;  // value of K afterwards
};

TEST(EnvFile, ValuesLoseCommentsWhitespaceAndOnePairOfQuotes) {
    const ValueCase cases[] = {
        {"comment after space", "value # note", "value"},
        {"hash without space is kept", "value#note", "value#note"},
        {"hash at the first position is no comment", "#value", "#value"},
        {"only a comment leaves an empty value", " #note", ""},
        {"hash inside double quotes", "\"a # b\" # note", "a # b"},
        {"hash inside single quotes", "'a # b' #n", "a # b"},
        {"no closing quote keeps the opening one", "\"abc", "\"abc"},
        {"space before the quote removes protection", " \"a #b\"", "\"a"},
        {"space before the quote, no comment: quotes removed", " \"a b\"", "a b"},
        {"escaped quote does not close", "\"a\\\"b\" #c", "a\\\"b"},
        {"whitespace around the value", "  spaced value \t", "spaced value"},
        {"whitespace inside quotes kept", "\"  inner  \"", "  inner  "},
        {"lone quote becomes empty", "\"", ""},
        {"mismatched quotes kept", "\"a'", "\"a'"},
        {"only one pair removed", "\"\"x\"\"", "\"x\""},
        {"tab before hash", "v\t#c", "v"},
        {"unicode space trimmed", "\xC2\xA0v\xE3\x80\x80", "v"},
        {"equals in value", "a=b", "a=b"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        ScopedEnvironmentVariable cleanup("ORVALEN_TEST_K", std::nullopt);
        home.writeFile(".orvalen/.env", "ORVALEN_TEST_K=" + c.line + "\n");
        loadEnvFile("~/.orvalen/.env");
        EXPECT_EQ(env("ORVALEN_TEST_K"), c.expected);
    }
}

TEST(EnvFile, LinesKeysAndTheEnvironmentThatWins) {
    TemporaryHome home;
    ScopedEnvironmentVariable a("ORVALEN_TEST_A", std::nullopt);
    ScopedEnvironmentVariable b("ORVALEN_TEST_B", "from the environment");
    ScopedEnvironmentVariable c("ORVALEN_TEST_C", std::nullopt);
    ScopedEnvironmentVariable plain("PLAIN_TEST_KEY", std::nullopt);
    ScopedEnvironmentVariable e("ORVALEN_TEST_E", std::nullopt);
    ScopedEnvironmentVariable exported("export ORVALEN_TEST_E", std::nullopt);
    ScopedEnvironmentVariable f("ORVALEN_TEST_F", std::nullopt);
    ScopedEnvironmentVariable named("export", std::nullopt);
    ScopedEnvironmentVariable d("ORVALEN_TEST_D", std::nullopt);
    home.writeFile(".orvalen/.env",
                   "# a comment\r\n"
                   "\r\n"
                   "  ORVALEN_TEST_A = first  \r\n"
                   "ORVALEN_TEST_A=second\r\n"  // duplicate: the first wins
                   "ORVALEN_TEST_B=from the file\n"
                   "no equals sign here\n"
                   "=empty key\n"
                   "PLAIN_TEST_KEY=1\n"
                   "export ORVALEN_TEST_E=1\n"  // the shell's form sets the name after "export"
                   "export\t ORVALEN_TEST_F = 2\n"
                   "export=3\n"                                      // a variable named "export" is itself
                   "ORVALEN_TEST_C=3\xE2\x80\xA8ORVALEN_TEST_D=4");  // U+2028 separates lines
    ScopedLogCapture capture;
    loadEnvFile("~/.orvalen/.env");

    EXPECT_EQ(env("ORVALEN_TEST_A"), "first");
    EXPECT_EQ(env("ORVALEN_TEST_B"), "from the environment");
    EXPECT_EQ(env("PLAIN_TEST_KEY"), "1");
    EXPECT_EQ(env("ORVALEN_TEST_E"), "1");
    EXPECT_EQ(env("export ORVALEN_TEST_E"), std::nullopt);
    EXPECT_EQ(env("ORVALEN_TEST_F"), "2");
    EXPECT_EQ(env("export"), "3");
    EXPECT_EQ(env("ORVALEN_TEST_C"), "3");
    EXPECT_EQ(env("ORVALEN_TEST_D"), "4");
    // Every line that sets nothing is named once, with its number and why; the count is what the
    // list names.
    EXPECT_EQ(
        capture.messages(),
        (std::vector<std::string>{
            "[ConfigLoader] Skipped line 6 of .env: it has no \"=\", so it sets nothing",
            "[ConfigLoader] Skipped line 7 of .env: it has no name before its \"=\"",
            "[ConfigLoader] Loaded 7 variables from .env: ORVALEN_TEST_A, PLAIN_TEST_KEY, ORVALEN_TEST_E, "
            "ORVALEN_TEST_F, export, ORVALEN_TEST_C, ORVALEN_TEST_D",
        }));
}

// A value the recorder does not take for its setting is named once, with its line and why, and the
// setting's reader says nothing more: before, it was dropped without a word (not of its kind) or
// logged at every read (outside its range, once for each capture). It stays in the environment,
// where the Settings page reads what the file holds.
TEST(EnvFile, AValueTheRecorderDoesNotTakeIsNamedOnceWithItsLine) {
    TemporaryHome home;
    ScopedEnvironmentVariable phash(settings::kPHashThreshold.name, std::nullopt);
    ScopedEnvironmentVariable timeout(settings::kVlmTimeout.name, std::nullopt);
    ScopedEnvironmentVariable streak(settings::kQueueRealtimeStreak.name, std::nullopt);
    ScopedEnvironmentVariable qos(settings::kBridgeLaunchQoS.name, std::nullopt);
    ScopedEnvironmentVariable batch(settings::kAnalyzeBatchSize.name, std::nullopt);
    home.writeFile(".orvalen/.env",
                   "ORVALEN_PHASH_THRESHOLD=6.75\n"
                   "ORVALEN_VLM_TIMEOUT=soon\n"
                   "ORVALEN_QUEUE_REALTIME_STREAK=5000\n"
                   "ORVALEN_BRIDGE_LAUNCH_QOS=fast\n"
                   "ORVALEN_ANALYZE_BATCH_SIZE=7\n");
    ScopedLogCapture capture;
    loadEnvFile("~/.orvalen/.env");
    EXPECT_EQ(env(settings::kPHashThreshold.name), "6.75");
    const ProcessEnvironment environment;
    EXPECT_EQ(settings::read(environment, settings::kQueueRealtimeStreak), 10);
    EXPECT_EQ(settings::read(environment, settings::kQueueRealtimeStreak), 10);
    EXPECT_EQ(settings::read(environment, settings::kPHashThreshold), 4);
    EXPECT_EQ(settings::read(environment, settings::kAnalyzeBatchSize), 7);
    EXPECT_EQ(
        capture.messages(),
        (std::vector<std::string>{
            "[ConfigLoader] ORVALEN_PHASH_THRESHOLD=6.75 (line 1 of .env) is not a whole number; the "
            "recorder "
            "uses the default (4)",
            "[ConfigLoader] ORVALEN_VLM_TIMEOUT=soon (line 2 of .env) is not a number; the recorder uses the "
            "default (180)",
            "[ConfigLoader] ORVALEN_QUEUE_REALTIME_STREAK=5000 (line 3 of .env) is outside 1...1000; the "
            "recorder uses the default (10)",
            "[ConfigLoader] ORVALEN_BRIDGE_LAUNCH_QOS=fast (line 4 of .env) is not one of userInteractive, "
            "userInitiated, utility, background; the recorder uses the default (none: background work)",
            "[ConfigLoader] Loaded 5 variables from .env: ORVALEN_PHASH_THRESHOLD, ORVALEN_VLM_TIMEOUT, "
            "ORVALEN_QUEUE_REALTIME_STREAK, ORVALEN_BRIDGE_LAUNCH_QOS, ORVALEN_ANALYZE_BATCH_SIZE",
        }));
}

// An out-of-range value from the environment is logged by its reader, once however often it is read.
TEST(EnvFile, AnOutOfRangeValueIsLoggedOnceHoweverOftenItIsRead) {
    ScopedEnvironmentVariable churn(settings::kChurnThreshold.name, "7200");
    const ProcessEnvironment environment;
    ScopedLogCapture capture;
    for (int reading = 0; reading < 3; ++reading) {
        EXPECT_EQ(settings::read(environment, settings::kChurnThreshold), 20);
    }
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{
                  "[Settings] ORVALEN_CHURN_THRESHOLD=7200 is outside 1...3600 \u2014 using the default 20"});
}

TEST(EnvFile, ReportsWhenNothingNewOrNoFile) {
    TemporaryHome home;
    {
        ScopedEnvironmentVariable set("ORVALEN_TEST_SET", "x");
        home.writeFile(".orvalen/.env", "ORVALEN_TEST_SET=y\n");
        ScopedLogCapture capture;
        loadEnvFile("~/.orvalen/.env");
        EXPECT_EQ(capture.messages(),
                  std::vector<std::string>{
                      "[ConfigLoader] .env file parsed but no new variables set (all already in "
                      "environment)"});
        EXPECT_EQ(env("ORVALEN_TEST_SET"), "x");
    }
    {
        ScopedLogCapture capture;
        loadEnvFile("~/.orvalen/missing.env");
        EXPECT_EQ(
            capture.messages(),
            std::vector<std::string>{"[ConfigLoader] No .env file found at " +
                                     (home.orvalenFolder() / "missing.env").string() + ", using defaults"});
    }
}

// One bad line used to cost the whole file (with a log saying there was none); a byte-order mark
// became part of the first key; a NUL cut a key short, setting another variable.
TEST(EnvFile, EachLineStandsAloneAndAMarkOrNulNeverNamesAKey) {
    TemporaryHome home;
    ScopedEnvironmentVariable first("ORVALEN_TEST_FIRST", std::nullopt);
    ScopedEnvironmentVariable bad("ORVALEN_TEST_BAD", std::nullopt);
    ScopedEnvironmentVariable after("ORVALEN_TEST_AFTER", std::nullopt);
    ScopedEnvironmentVariable cut("ORVALEN_TEST_CUT", std::nullopt);
    ScopedEnvironmentVariable last("ORVALEN_TEST_LAST", std::nullopt);
    const char kText[] =
        "\xEF\xBB\xBF"
        "ORVALEN_TEST_FIRST=1\n"
        "ORVALEN_TEST_BAD=\xFF\n"
        "ORVALEN_TEST_AFTER=\xC3\xA9t\xC3\xA9\n"
        "ORVALEN_TEST_CUT\0HIDDEN=2\n"
        "ORVALEN_TEST_LAST=3";
    const auto file = home.writeFile(".orvalen/.env", std::string(kText, sizeof kText - 1));
    ScopedLogCapture capture;
    loadEnvFile(file.string());
    EXPECT_EQ(env("ORVALEN_TEST_FIRST"), "1");
    EXPECT_EQ(env("ORVALEN_TEST_BAD"), std::nullopt);
    EXPECT_EQ(env("ORVALEN_TEST_AFTER"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(env("ORVALEN_TEST_CUT"), std::nullopt);
    EXPECT_EQ(env("ORVALEN_TEST_LAST"), "3");
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{
                  "[ConfigLoader] Skipped line 2 of .env: not valid UTF-8",
                  "[ConfigLoader] Skipped line 4 of .env: the key holds a NUL character",
                  "[ConfigLoader] Loaded 3 variables from .env: ORVALEN_TEST_FIRST, ORVALEN_TEST_AFTER, "
                  "ORVALEN_TEST_LAST",
              }));
}

// Many keys: every one set, the first of a repeated key kept, the environment's own value kept.
TEST(EnvFile, ManyKeysAllLoad) {
    TemporaryHome home;
    constexpr int kKeys = 5'000;
    std::string text;
    for (int i = 0; i < kKeys; ++i) {
        text += "ORVALEN_TEST_MANY_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    text += "ORVALEN_TEST_MANY_7=again\n";
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> cleanups;
    for (int i = 0; i < kKeys; ++i) {
        cleanups.push_back(std::make_unique<ScopedEnvironmentVariable>(
            "ORVALEN_TEST_MANY_" + std::to_string(i), std::nullopt));
    }
    ScopedEnvironmentVariable preset("ORVALEN_TEST_MANY_9", "preset");
    home.writeFile(".orvalen/.env", text);
    ScopedLogCapture capture;
    loadEnvFile("~/.orvalen/.env");
    EXPECT_EQ(env("ORVALEN_TEST_MANY_0"), "0");
    EXPECT_EQ(env("ORVALEN_TEST_MANY_7"), "7");
    EXPECT_EQ(env("ORVALEN_TEST_MANY_9"), "preset");
    EXPECT_EQ(env("ORVALEN_TEST_MANY_4999"), "4999");
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_TRUE(capture.messages()[0].starts_with("[ConfigLoader] Loaded 4999 variables from .env: "));
}

struct UnreadableCase {
    const char* name;
    std::function<std::filesystem::path(const TemporaryHome&)> make;  // returns the path to load
    std::string said;                                                 // after the path, in the log line
};

// Whatever cannot be read gives the defaults, and the log says what it was: a FIFO is not "no file".
TEST(EnvFile, WhateverCannotBeReadGivesTheDefaultsAndIsNamedAsWhatItIs) {
    namespace fs = std::filesystem;
    constexpr const char* kNotRead = ": nothing of it is read, using defaults";
    std::vector<UnreadableCase> cases = {
        {"symbolic-link loop",
         [](const TemporaryHome& home) {
             fs::create_directories(home.orvalenFolder());
             fs::create_symlink(".env.other", home.orvalenFolder() / ".env");
             fs::create_symlink(".env", home.orvalenFolder() / ".env.other");
             return home.orvalenFolder() / ".env";
         },
         std::string(" cannot be read (Too many levels of symbolic links)") + kNotRead},
        {"link to nothing",
         [](const TemporaryHome& home) {
             fs::create_directories(home.orvalenFolder());
             fs::create_symlink("gone.env", home.orvalenFolder() / ".env");
             return home.orvalenFolder() / ".env";
         },
         ""},
        {"a folder in place of the file",
         [](const TemporaryHome& home) {
             fs::create_directories(home.orvalenFolder() / ".env");
             return home.orvalenFolder() / ".env";
         },
         std::string(" is a folder, not a regular file") + kNotRead},
        {"a FIFO in place of the file, which must not block",
         [](const TemporaryHome& home) {
             fs::create_directories(home.orvalenFolder());
             const auto path = home.orvalenFolder() / ".env";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         std::string(" is a FIFO, not a regular file") + kNotRead},
        {"a file in place of the data folder",
         [](const TemporaryHome& home) {
             home.writeFile(".orvalen", "ORVALEN_TEST_UNREAD=1\n");
             return home.orvalenFolder() / ".env";
         },
         ""},
        {"a name longer than the system allows",
         [](const TemporaryHome& home) {
             fs::create_directories(home.orvalenFolder());
             return home.orvalenFolder() / std::string(300, 'e');
         },
         std::string(" cannot be read (File name too long)") + kNotRead},
        {"a regular file whose read fails", [](const TemporaryHome&) { return fs::path("/proc/self/mem"); },
         std::string(" cannot be read (Input/output error)") + kNotRead},
        // Sparse: 300 MB on the disk's books, none of it read. Read whole it took the recorder to 3.1 GB.
        {"a file far larger than a settings file",
         [](const TemporaryHome& home) {
             const auto path = home.writeFile(".orvalen/.env", "ORVALEN_TEST_UNREAD=1\n");
             fs::resize_file(path, 300'000'000);
             return path;
         },
         std::string(" is larger than 1.0 MB (300 MB)") + kNotRead},
    };
    if (::geteuid() != 0) {  // root reads any file, whatever its mode
        cases.push_back({"no permission to read",
                         [](const TemporaryHome& home) {
                             const auto path = home.writeFile(".orvalen/.env", "ORVALEN_TEST_UNREAD=1\n");
                             fs::permissions(path, fs::perms::none);
                             return path;
                         },
                         std::string(" cannot be read (Permission denied)") + kNotRead});
    }
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        ScopedEnvironmentVariable cleanup("ORVALEN_TEST_UNREAD", std::nullopt);
        const fs::path path = c.make(home);
        ScopedLogCapture capture;
        loadEnvFile(path.string());
        const std::string expected =
            c.said.empty() ? "[ConfigLoader] No .env file found at " + path.string() + ", using defaults"
                           : "[ConfigLoader] " + path.string() + c.said;
        EXPECT_EQ(capture.messages(), std::vector<std::string>{expected});
        EXPECT_EQ(env("ORVALEN_TEST_UNREAD"), std::nullopt);
    }
}

TEST(EnvFile, EveryKeySetIsListedAndCounted) {
    TemporaryHome home;
    ScopedEnvironmentVariable plain("PLAIN_ONLY_TEST", std::nullopt);
    home.writeFile(".orvalen/.env", "PLAIN_ONLY_TEST=1\n");
    ScopedLogCapture capture;
    loadEnvFile("~/.orvalen/.env");
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"[ConfigLoader] Loaded 1 variable from .env: PLAIN_ONLY_TEST"});
}

}  // namespace
}  // namespace orvalen
