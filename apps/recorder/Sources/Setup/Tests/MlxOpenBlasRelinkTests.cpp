// MlxOpenBlasRelinkTests.cpp: re-linking the environment's mlx to OpenBLAS. The decisions run with a
// fake link editor that keeps a library's links in the file's text and can fail any step; the load
// check is a real child process (a shell script standing in for the interpreter). The real re-link,
// patchelf on a copy of the build's own libmlx.so loaded by the real interpreter, is the Slow suite.
#include <Setup/ElfLinkEditor.patchelf.adapter.h>
#include <Setup/MlxOpenBlasRelink.h>

#include "CoroutineThread.h"

#include <Foundation/CaughtFailure.h>
#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;

// Links as the text "needed=<a>,<b>\nrunpath=<path>\n".
ElfLinks parseLinks(const std::string& text) {
    ElfLinks links;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("needed=")) {
            std::istringstream names(line.substr(7));
            for (std::string name; std::getline(names, name, ',');) {
                links.needed.push_back(name);
            }
        } else if (line.starts_with("runpath=")) {
            links.runPath = line.substr(8);
        }
    }
    return links;
}

std::string linksText(const ElfLinks& links) {
    std::string needed;
    for (const std::string& name : links.needed) {
        needed += (needed.empty() ? "" : ",") + name;
    }
    return "needed=" + needed + "\nrunpath=" + links.runPath + "\n";
}

class FakeLinkEditor final : public ElfLinkEditor {
public:
    std::string name() const override { return "/usr/bin/patchelf"; }
    bool isAvailable() const override { return available; }
    asio::awaitable<ElfLinks> readLinks(fs::path library) override {
        step("readLinks", library);
        co_return parseLinks(TemporaryHome::readFile(library));
    }
    asio::awaitable<void> replaceNeeded(fs::path library, std::string from, std::string to) override {
        step("replaceNeeded", library);
        ElfLinks links = parseLinks(TemporaryHome::readFile(library));
        std::replace(links.needed.begin(), links.needed.end(), from, to);
        std::ofstream(library) << linksText(links);
        co_return;
    }
    asio::awaitable<void> forceRunPath(fs::path library, std::string runPath) override {
        step("forceRunPath", library);
        ElfLinks links = parseLinks(TemporaryHome::readFile(library));
        links.runPath = forgetsRunPath ? "" : runPath;
        std::ofstream(library) << linksText(links);
        co_return;
    }

    bool available = true;
    bool forgetsRunPath = false;  // claims success but leaves no run path
    std::string failAt;           // the step that throws
    std::function<std::exception_ptr()> failure = [] {
        return std::make_exception_ptr(
            ElfLinkError("patchelf --replace-needed exited 1: cannot find section"));
    };
    std::vector<std::string> steps;  // "<step> <file name>"

private:
    void step(const std::string& name, const fs::path& library) {
        steps.push_back(name + " " + library.filename().string());
        if (name == failAt) {
            std::rethrow_exception(failure());
        }
    }
};

const std::string kBundled =
    linksText({{"libblas-bd8a282c.so.3.10.0", "liblapack-86b2c207.so.3.10.0", "libstdc++.so.6", "libc.so.6"},
               "$ORIGIN/../../mlx_cpu.libs"});

class RelinkTest : public ::testing::Test {
protected:
    RelinkTest() {
        home.writeFile("openblas/libblas.so.3", "");
        home.writeFile("openblas/liblapack.so.3", "");
        home.writeFile("venv/lib/python3.12/site-packages/mlx/lib/libmlx.so", kBundled);
        writeInterpreter(0, "");
    }
    // The environment's interpreter as the load check sees it: it exits with `status`.
    void writeInterpreter(int status, const std::string& complaint) {
        home.writeFile("venv/bin/python3", "#!/bin/sh\necho \"$3\" >> \"$0.loaded\"\necho '" + complaint +
                                               "' >&2\nexit " + std::to_string(status) + "\n");
        fs::permissions(python, fs::perms::owner_all);
    }
    void relink() {
        auto run = loop.start(relinkMlxToOpenBlas({posixProcessSpawner(), loop.manualClock}, editor, venvPath,
                                                  python, openBlas));
        run.get();
    }
    std::string library() const { return TemporaryHome::readFile(libmlx); }
    std::vector<std::string> relinkLines() const { return logs.messagesStartingWith("[PythonSetup] "); }

    TemporaryHome home;
    ScopedLogCapture logs;
    const fs::path venvPath = home.path() / "venv";
    const fs::path python = venvPath / "bin" / "python3";
    const fs::path libmlx = venvPath / "lib" / "python3.12" / "site-packages" / "mlx" / "lib" / "libmlx.so";
    const fs::path openBlas = home.path() / "openblas";
    FakeLinkEditor editor;
    CoroutineThread loop;
};

TEST_F(RelinkTest, WithOpenBlasTheBundledBlasIsReplacedAndTheCopyLoadedBeforeItTakesThePlace) {
    relink();

    EXPECT_EQ(
        parseLinks(library()),
        (ElfLinks{{"libblas.so.3", "liblapack.so.3", "libstdc++.so.6", "libc.so.6"}, openBlas.string()}));
    EXPECT_FALSE(fs::exists(libmlx.string() + ".relinking"));
    EXPECT_EQ(editor.steps, (std::vector<std::string>{
                                "readLinks libmlx.so", "replaceNeeded libmlx.so.relinking",
                                "replaceNeeded libmlx.so.relinking", "forceRunPath libmlx.so.relinking",
                                "readLinks libmlx.so.relinking"}));
    EXPECT_EQ(TemporaryHome::readFile(python.string() + ".loaded"), libmlx.string() + ".relinking\n");
    EXPECT_TRUE(logs.contains("[PythonSetup] Re-linking " + libmlx.string() + " to OpenBLAS in " +
                              openBlas.string() + "..."));
    EXPECT_TRUE(logs.contains("[PythonSetup] Re-linked " + libmlx.string() + " to OpenBLAS."));

    // A second run finds it done and leaves it alone.
    editor.steps.clear();
    relink();
    EXPECT_EQ(editor.steps, std::vector<std::string>{"readLinks libmlx.so"});
    EXPECT_TRUE(logs.contains("[PythonSetup] " + libmlx.string() + " already uses OpenBLAS in " +
                              openBlas.string() + "."));
}

TEST_F(RelinkTest, WithoutOpenBlasPatchelfOrMlxNothingIsEdited) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    };
    const Case cases[] = {
        {"no OpenBLAS", [this] { fs::remove(openBlas / "liblapack.so.3"); },
         "OpenBLAS not found in " + openBlas.string() + " — mlx keeps its bundled reference BLAS."},
        {"no patchelf", [this] { editor.available = false; },
         "/usr/bin/patchelf not found — mlx keeps its bundled reference BLAS (install patchelf to let it use "
         "OpenBLAS)."},
        {"no mlx", [this] { fs::remove(libmlx); },
         "No libmlx.so in " + venvPath.string() + " — nothing to re-link to OpenBLAS."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string before = library();
        logs.clear();

        relink();

        EXPECT_TRUE(editor.steps.empty());
        EXPECT_EQ(library(), before);
        EXPECT_EQ(relinkLines(), std::vector<std::string>{"[PythonSetup] " + c.line});
        home.writeFile("openblas/liblapack.so.3", "");
        home.writeFile("venv/lib/python3.12/site-packages/mlx/lib/libmlx.so", kBundled);
        editor.available = true;
    }
}

TEST_F(RelinkTest, AFailureAtAnyStepIsLoggedAndLeavesTheLibraryAsPipInstalledIt) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;  // as the warning gives it
    };
    const Case cases[] = {
        {"the library cannot be read", [this] { editor.failAt = "readLinks"; },
         "patchelf --replace-needed exited 1: cannot find section"},
        {"a needed library cannot be renamed", [this] { editor.failAt = "replaceNeeded"; },
         "patchelf --replace-needed exited 1: cannot find section"},
        {"the run path cannot be set", [this] { editor.failAt = "forceRunPath"; },
         "patchelf --replace-needed exited 1: cannot find section"},
        {"the edit does not hold", [this] { editor.forgetsRunPath = true; },
         "the edited copy still does not link to OpenBLAS (run path \"\")"},
        {"the copy does not load",
         [this] { writeInterpreter(1, "OSError: libblas.so.3: cannot open shared object file"); },
         "the re-linked library does not load: OSError: libblas.so.3: cannot open shared object file"},
        {"something that is no std::exception",
         [this] {
             editor.failAt = "forceRunPath";
             editor.failure = [] { return std::make_exception_ptr(42); };
         },
         "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        logs.clear();

        relink();

        EXPECT_EQ(library(), kBundled);
        EXPECT_FALSE(fs::exists(libmlx.string() + ".relinking"));
        EXPECT_TRUE(logs.contains("[PythonSetup] Warning: re-linking " + libmlx.string() +
                                  " to OpenBLAS failed: " + c.reason +
                                  " — keeping mlx's bundled reference BLAS."));
        editor = FakeLinkEditor();
        writeInterpreter(0, "");
    }
}

TEST_F(RelinkTest, ACancellationGoesOnUpAndLeavesTheLibraryUntouched) {
    editor.failAt = "forceRunPath";
    editor.failure = [] { return std::make_exception_ptr(cancellationError()); };

    EXPECT_THROW(relink(), asio::system_error);

    EXPECT_EQ(library(), kBundled);
    EXPECT_FALSE(fs::exists(libmlx.string() + ".relinking"));
    EXPECT_TRUE(logs.messagesStartingWith("[PythonSetup] Warning").empty());
}

// The build's own mlx (scripts/setup re-links it to OpenBLAS), taken back to the wheel's bundled
// BLAS names and run path, then re-linked by the recorder's code with the real patchelf.
TEST(MlxOpenBlasRelinkSlow, TheWheelsLibraryIsReLinkedWithPatchelfAndLoadsWithOpenBlas) {
    const fs::path built = ::orvalen::testing::depsFolder() / "python" / "mlx" / "lib" / "libmlx.so";
    const fs::path openBlas = defaultOpenBlasFolder();
    if (!fs::exists(built) || !fs::exists(kDefaultPatchelfPath) || !fs::exists(openBlas / "libblas.so.3")) {
        GTEST_SKIP() << "needs scripts/setup's mlx, patchelf and OpenBLAS";
    }
    TemporaryHome home;
    const fs::path venvPath = home.path() / "venv";
    const fs::path libmlx = venvPath / "lib" / "python3.11" / "site-packages" / "mlx" / "lib" / "libmlx.so";
    fs::create_directories(libmlx.parent_path());
    fs::copy_file(built, libmlx);
    const auto patchelf = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), kDefaultPatchelfPath.string());
        testing::ChildProcess child(arguments);
        const auto exit = child.waitFor(std::chrono::seconds(60));
        return exit && exit->exited && exit->code == 0 ? exit->standardOutput
                                                       : std::string("patchelf failed");
    };
    patchelf({"--replace-needed", "libblas.so.3", "libblas-bd8a282c.so.3.10.0", libmlx.string()});
    patchelf({"--replace-needed", "liblapack.so.3", "liblapack-86b2c207.so.3.10.0", libmlx.string()});
    patchelf({"--set-rpath", "$ORIGIN/../../mlx_cpu.libs", libmlx.string()});
    ASSERT_NE(patchelf({"--print-needed", libmlx.string()}).find("libblas-bd8a282c.so.3.10.0"),
              std::string::npos);

    ScopedLogCapture logs;
    CoroutineThread loop;
    SystemTaskClock clock;
    const ProcessRunContext context{posixProcessSpawner(), clock};
    PatchelfLinkEditor editor(context, kDefaultPatchelfPath);
    auto run = loop.start(relinkMlxToOpenBlas(context, editor, venvPath, "/usr/bin/python3", openBlas));
    run.get();

    EXPECT_TRUE(logs.contains("[PythonSetup] Re-linked " + libmlx.string() + " to OpenBLAS."));
    const std::string needed = patchelf({"--print-needed", libmlx.string()});
    EXPECT_NE(needed.find("libblas.so.3\n"), std::string::npos) << needed;
    EXPECT_NE(needed.find("liblapack.so.3\n"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("-bd8a282c"), std::string::npos) << needed;
    // DT_RPATH, which the loader searches before LD_LIBRARY_PATH, not DT_RUNPATH.
    testing::ChildProcess readelf({"/usr/bin/readelf", "-d", libmlx.string()});
    const auto dynamic = readelf.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(dynamic.has_value());
    EXPECT_NE(dynamic->standardOutput.find("(RPATH)              Library rpath: [" + openBlas.string() + "]"),
              std::string::npos)
        << dynamic->standardOutput;
    testing::ChildProcess load(
        {"/usr/bin/python3", "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])", libmlx.string()},
        {{"LD_LIBRARY_PATH", std::nullopt}});
    const auto loaded = load.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->code, 0) << loaded->standardError;
}

}  // namespace
}  // namespace orvalen::setup
