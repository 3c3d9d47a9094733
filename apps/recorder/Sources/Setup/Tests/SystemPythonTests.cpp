// SystemPythonTests.cpp: the computer's own Python as distributions lay it out, in a temporary
// folder: interpreters and their python3 link in <prefix>/bin, the venv support in
// <prefix>/lib/python3.N/ensurepip.
#include <Setup/PythonSetup.h>
#include <Setup/SystemPython.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

// One prefix (<root>/<prefix>) with what a test lays out in it.
struct Prefix {
    fs::path root;

    fs::path bin() const { return root / "bin"; }
    // An interpreter file, executable unless said otherwise.
    fs::path interpreter(const std::string& name, bool executable = true) const {
        fs::create_directories(bin());
        const fs::path file = bin() / name;
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }
    void link(const std::string& name, const std::string& target) const {
        fs::create_directories(bin());
        fs::create_symlink(target, bin() / name);
    }
    // The venv support of python3.<minor>, under lib or lib64.
    void venvSupport(const std::string& library, const char* libraryFolder = "lib") const {
        const fs::path folder = root / libraryFolder / library / "ensurepip";
        fs::create_directories(folder);
        std::ofstream(folder / "__init__.py") << "";
    }
};

TEST(SystemPython, FindsAPython310To314ThatCanMakeEnvironments) {
    struct Case {
        const char* name;
        void (*layOut)(const Prefix& local, const Prefix& usr);
        std::optional<const char*> expected;  // relative to the test's root
    };
    const Case cases[] = {
        {"Debian: python3 links to python3.11 with python3-venv",
         [](const Prefix&, const Prefix& usr) {
             usr.interpreter("python3.11");
             usr.link("python3", "python3.11");
             usr.venvSupport("python3.11");
         },
         "usr/bin/python3"},
        {"without python3-venv nothing fits",
         [](const Prefix&, const Prefix& usr) {
             usr.interpreter("python3.11");
             usr.link("python3", "python3.11");
         },
         std::nullopt},
        {"too old and too new",
         [](const Prefix&, const Prefix& usr) {
             usr.interpreter("python3.9");
             usr.venvSupport("python3.9");
             usr.interpreter("python3.15");
             usr.venvSupport("python3.15");
             usr.link("python3", "python3.9");
         },
         std::nullopt},
        {"a python3 of its own tells no version",
         [](const Prefix&, const Prefix& usr) {
             usr.interpreter("python3");
             usr.venvSupport("python3");
         },
         std::nullopt},
        {"python3 too old, a versioned one fits",
         [](const Prefix&, const Prefix& usr) {
             usr.interpreter("python3.9");
             usr.link("python3", "python3.9");
             usr.venvSupport("python3.9");
             usr.interpreter("python3.12");
             usr.venvSupport("python3.12", "lib64");
         },
         "usr/bin/python3.12"},
        {"the highest versioned one first",
         [](const Prefix&, const Prefix& usr) {
             usr.interpreter("python3.10");
             usr.venvSupport("python3.10");
             usr.interpreter("python3.13");
             usr.venvSupport("python3.13");
         },
         "usr/bin/python3.13"},
        {"not executable",
         [](const Prefix&, const Prefix& usr) {
             usr.interpreter("python3.12", false);
             usr.venvSupport("python3.12");
         },
         std::nullopt},
        {"a broken link",
         [](const Prefix&, const Prefix& usr) {
             usr.link("python3", "python3.12");
             usr.venvSupport("python3.12");
         },
         std::nullopt},
        {"a locally built one before the distribution's",
         [](const Prefix& local, const Prefix& usr) {
             usr.interpreter("python3.11");
             usr.link("python3", "python3.11");
             usr.venvSupport("python3.11");
             local.interpreter("python3.14");
             local.venvSupport("python3.14");
         },
         "usr/local/bin/python3.14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = testing::createTemporaryFolder("orvalen-system-python-");
        const Prefix local{root / "usr" / "local"};
        const Prefix usr{root / "usr"};
        c.layOut(local, usr);
        const std::optional<fs::path> found = findSystemPython({local.bin(), usr.bin()});
        if (c.expected) {
            EXPECT_EQ(found, root / *c.expected);
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
        fs::remove_all(root);
    }
}

TEST(SystemPython, TheStandaloneInterpreterComesFirstThenTheComputersOwn) {
    testing::TemporaryHome home;
    const testing::MapEnvironment environment({{"HOME", home.path().string()}});
    const Prefix usr{home.path() / "usr"};

    const auto missing = PythonSetup::checkPythonAvailable(environment, {usr.bin()});
    ASSERT_TRUE(std::holds_alternative<PythonSetupError>(missing));
    EXPECT_EQ(std::get<PythonSetupError>(missing).errorCase(), PythonSetupError::Case::pythonNotFound);

    usr.interpreter("python3.11");
    usr.link("python3", "python3.11");
    usr.venvSupport("python3.11");
    const auto system = PythonSetup::checkPythonAvailable(environment, {usr.bin()});
    ASSERT_TRUE(std::holds_alternative<fs::path>(system));
    EXPECT_EQ(std::get<fs::path>(system), usr.bin() / "python3");

    const fs::path standalone =
        home.writeFile(".orvalen/assets/runtime/python-standalone/python/bin/python3", "#!/bin/sh\n");
    const auto found = PythonSetup::checkPythonAvailable(environment, {usr.bin()});
    ASSERT_TRUE(std::holds_alternative<fs::path>(found));
    EXPECT_EQ(std::get<fs::path>(found), standalone);
}

}  // namespace
}  // namespace orvalen::setup
