// EnvSettingRewriteTests.cpp: the settings page's rewrite of one line of ~/.orvalen/.env, on real
// files in a temporary home. Each rewritten file is also read back by the recorder's own loader,
// which must find the new value: the line replaced has to be the line the loader reads.
#include <ConsolePages/EnvSettingRewrite.h>

#include <Foundation/EnvFileLoader.h>

#include <OrvalenTestSupport/ScopedFileSizeLimit.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvalen::consolepages {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironmentVariable;
using testing::TemporaryHome;

constexpr const char* kKey = "ORVALEN_PHASH_THRESHOLD";

struct RewriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;
};

void expectRewrites(const RewriteCase& c) {
    SCOPED_TRACE(c.name);
    TemporaryHome home;
    const fs::path file = home.orvalenFolder() / ".env";
    fs::create_directories(home.orvalenFolder());
    if (c.before) {
        home.writeFile(".orvalen/.env", *c.before);
    }
    saveEnvSetting(file, kKey, "7");
    EXPECT_EQ(TemporaryHome::readFile(file), c.after);

    ScopedEnvironmentVariable unset(kKey, std::nullopt);
    testing::ScopedLogCapture quiet;
    loadEnvFile(file.string());
    const char* loaded = std::getenv(kKey);
    EXPECT_EQ(loaded == nullptr ? "(unset)" : std::string(loaded), "7");
}

TEST(EnvSettingRewrite, LineFeedFilesComeBackExactlyWithTheKeySet) {
    const RewriteCase cases[] = {
        {"no file: the line alone, ended", std::nullopt, "ORVALEN_PHASH_THRESHOLD=7\n"},
        {"empty file: the line alone", "", "ORVALEN_PHASH_THRESHOLD=7\n"},
        {"one setting ending in a line feed: no blank line between", "A=1\n",
         "A=1\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"a blank last line is the user's and stays", "A=1\n\n", "A=1\n\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"one setting without a final line feed", "A=1", "A=1\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"key first, file ends in a line feed", "ORVALEN_PHASH_THRESHOLD=3\nB=2\n# note\n",
         "ORVALEN_PHASH_THRESHOLD=7\nB=2\n# note\n"},
        {"indented, spaced and commented line replaced whole",
         "A=1\n \tORVALEN_PHASH_THRESHOLD  =  3   # sharper\nB=2\n", "A=1\nORVALEN_PHASH_THRESHOLD=7\nB=2\n"},
        {"quoted value replaced whole", "ORVALEN_PHASH_THRESHOLD=\"3\" # q\n", "ORVALEN_PHASH_THRESHOLD=7\n"},
        {"only the first of two lines", "ORVALEN_PHASH_THRESHOLD=3\nORVALEN_PHASH_THRESHOLD=5\n",
         "ORVALEN_PHASH_THRESHOLD=7\nORVALEN_PHASH_THRESHOLD=5\n"},
        {"lower-case key is another key", "orvalen_phash_threshold=3\n",
         "orvalen_phash_threshold=3\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"commented lines never match", "# ORVALEN_PHASH_THRESHOLD=3\n#ORVALEN_PHASH_THRESHOLD=3",
         "# ORVALEN_PHASH_THRESHOLD=3\n#ORVALEN_PHASH_THRESHOLD=3\nORVALEN_PHASH_THRESHOLD=7\n"},
        // The loader reads the shell's form as the setting: the line it reads is the line replaced.
        {"an export line is the setting's line, and keeps its form", "export ORVALEN_PHASH_THRESHOLD=3\n",
         "export ORVALEN_PHASH_THRESHOLD=7\n"},
        {"the key without '=' does not match", "ORVALEN_PHASH_THRESHOLD\n",
         "ORVALEN_PHASH_THRESHOLD\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"a longer key does not match", "ORVALEN_PHASH_THRESHOLD_X=3\n",
         "ORVALEN_PHASH_THRESHOLD_X=3\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"other quoted values and comments untouched",
         "A=\"x # y\"  # keep\nB='z'\nORVALEN_PHASH_THRESHOLD=1",
         "A=\"x # y\"  # keep\nB='z'\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"non-ASCII text elsewhere kept", "NAME=Zoë\nORVALEN_PHASH_THRESHOLD=2\n",
         "NAME=Zoë\nORVALEN_PHASH_THRESHOLD=7\n"},
    };
    for (const RewriteCase& c : cases) {
        expectRewrites(c);
    }
}

TEST(EnvSettingRewrite, OtherLineBreaksSplitAsTheLoaderSplitsAndStayInPlace) {
    const RewriteCase cases[] = {
        {"carriage returns only: the last line ends too", "A=1\rORVALEN_PHASH_THRESHOLD=3\rB=2",
         "A=1\rORVALEN_PHASH_THRESHOLD=7\rB=2\n"},
        {"CRLF, key present", "A=1\r\nORVALEN_PHASH_THRESHOLD=3\r\nB=2\r\n",
         "A=1\r\nORVALEN_PHASH_THRESHOLD=7\r\nB=2\r\n"},
        {"CRLF, key appended as the last line", "A=1\r\n", "A=1\r\nORVALEN_PHASH_THRESHOLD=7\n"},
        {"CRLF value line keeps no stray carriage return", "ORVALEN_PHASH_THRESHOLD=3\r\n",
         "ORVALEN_PHASH_THRESHOLD=7\r\n"},
        {"mixed breaks and a line separator",
         "A=1\r\nB=2\nORVALEN_PHASH_THRESHOLD=3\xE2\x80\xA8"
         "C=4\r",
         "A=1\r\nB=2\nORVALEN_PHASH_THRESHOLD=7\xE2\x80\xA8"
         "C=4\r"},
        {"key after a next-line character", "A=1\xC2\x85ORVALEN_PHASH_THRESHOLD=3",
         "A=1\xC2\x85ORVALEN_PHASH_THRESHOLD=7\n"},
    };
    for (const RewriteCase& c : cases) {
        expectRewrites(c);
    }
}

TEST(EnvSettingRewrite, KeepsTheFilesPermissions) {
    TemporaryHome home;
    const fs::path file = home.writeFile(".orvalen/.env", "A=1\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    saveEnvSetting(file, kKey, "9");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(TemporaryHome::readFile(file), "A=1\nORVALEN_PHASH_THRESHOLD=9\n");
}

// The page's settings are saved together: every key set in one write, or, when one of them cannot be
// written, none.
TEST(EnvSettingRewrite, SeveralSettingsAreSavedInOneWriteOrNotAtAll) {
    TemporaryHome home;
    const fs::path file = home.writeFile(".orvalen/.env", "A=1\nORVALEN_PHASH_THRESHOLD=4\n# kept\n");
    saveEnvSettings(file, {{kKey, "8"}, {"ORVALEN_CHURN_THRESHOLD", "30"}});
    EXPECT_EQ(TemporaryHome::readFile(file),
              "A=1\nORVALEN_PHASH_THRESHOLD=8\n# kept\nORVALEN_CHURN_THRESHOLD=30\n");

    EXPECT_THROW(saveEnvSettings(file, {{kKey, "9"}, {"ORVALEN_CHURN_THRESHOLD", "\xff"}}),
                 EnvSettingSaveError);
    EXPECT_EQ(TemporaryHome::readFile(file),
              "A=1\nORVALEN_PHASH_THRESHOLD=8\n# kept\nORVALEN_CHURN_THRESHOLD=30\n")
        << "the first key is not written alone";
}

struct FailureCase {
    const char* name;
    std::function<fs::path(const TemporaryHome&)> make;  // returns the settings file's path
    std::string messageStart;
};

TEST(EnvSettingRewrite, AFileThatCannotBeReadOrWrittenIsLeftAsItWas) {
    const FailureCase cases[] = {
        {"not UTF-8",
         [](const TemporaryHome& home) { return home.writeFile(".orvalen/.env", "A=\xFF\nB=2\n"); }, ""},
        {"a folder in the file's place",
         [](const TemporaryHome& home) {
             fs::create_directories(home.orvalenFolder() / ".env" / "inner");
             return home.orvalenFolder() / ".env";
         },
         "Could not "},
        {"a link loop",
         [](const TemporaryHome& home) {
             fs::create_directories(home.orvalenFolder());
             fs::create_symlink(".env", home.orvalenFolder() / ".env");
             return home.orvalenFolder() / ".env";
         },
         "Could not read "},
        {"no data folder", [](const TemporaryHome& home) { return home.orvalenFolder() / ".env"; },
         "Could not write "},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        const fs::path file = c.make(home);
        const auto before = [&]() -> std::optional<std::string> {
            std::error_code error;
            if (!fs::is_regular_file(file, error)) {
                return std::nullopt;
            }
            return TemporaryHome::readFile(file);
        }();
        try {
            saveEnvSetting(file, kKey, "7");
            ADD_FAILURE() << "saved";
        } catch (const EnvSettingSaveError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.messageStart)) << error.what();
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
        }
        std::error_code error;
        if (before) {
            EXPECT_EQ(TemporaryHome::readFile(file), *before);
        } else {
            EXPECT_FALSE(fs::is_regular_file(file, error));
        }
        if (fs::exists(file.parent_path(), error)) {
            for (const auto& entry : fs::directory_iterator(file.parent_path())) {
                EXPECT_EQ(entry.path().filename(), ".env") << "left behind: " << entry.path();
            }
        }
    }
}

TEST(EnvSettingRewrite, AFullDiskLeavesTheOldFileWhole) {
    TemporaryHome home;
    const std::string before = "A=" + std::string(3000, 'x') + "\nORVALEN_PHASH_THRESHOLD=3\n";
    const fs::path file = home.writeFile(".orvalen/.env", before);
    {
        testing::ScopedFileSizeLimit limit(1024);
        EXPECT_THROW(saveEnvSetting(file, kKey, "7"), EnvSettingSaveError);
    }
    EXPECT_EQ(TemporaryHome::readFile(file), before);
}

}  // namespace
}  // namespace orvalen::consolepages
