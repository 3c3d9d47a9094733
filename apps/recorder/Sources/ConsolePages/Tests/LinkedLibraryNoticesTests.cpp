// LinkedLibraryNoticesTests.cpp: every library that the link line of a program the build ships
// names has a notice in the catalogue. The programs are those the build installs (its
// cmake_install.cmake), their link lines those of its build.ninja, both read from the build folder
// this test program was built into; a library added to a program's links fails here until the
// catalogue credits it (ThirdPartyLicenses.cpp, with its notice among the resources).
#include <ConsolePages/ThirdPartyLicenses.h>

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvalen::consolepages {
namespace {

namespace fs = std::filesystem;

// The libraries a link line names, as "libQt6Core" or "libdl": each path of a shared or static
// library by its file name up to its suffix, each -l flag as its library. The build's own
// libraries (paths relative to the build folder) and every other flag are not counted.
std::vector<std::string> linkedLibraries(const std::string& linkLine) {
    std::vector<std::string> libraries;
    std::istringstream words(linkLine);
    for (std::string word; words >> word;) {
        if (word.starts_with("-l")) {
            libraries.push_back("lib" + word.substr(2));
            continue;
        }
        if (!word.starts_with("/")) {
            continue;  // a flag, or one of the build's own libraries
        }
        const std::string name = fs::path(word).filename().string();
        std::size_t suffix = name.find(".so");
        if (suffix == std::string::npos && name.ends_with(".a")) {
            suffix = name.size() - 2;
        }
        if (suffix != std::string::npos) {
            libraries.push_back(name.substr(0, suffix));
        }
    }
    return libraries;
}

// Of `libraries`, those no entry of the catalogue covers.
std::vector<std::string> withoutNotice(const std::vector<std::string>& libraries,
                                       const std::vector<DependencyGroup>& catalogue) {
    std::set<std::string> covered;
    for (const DependencyGroup& group : catalogue) {
        for (const ThirdPartyDependency& entry : group.dependencies) {
            covered.insert(entry.libraries.begin(), entry.libraries.end());
        }
    }
    std::vector<std::string> missing;
    for (const std::string& library : libraries) {
        if (!covered.contains(library)) {
            missing.push_back(library);
        }
    }
    return missing;
}

// The programs and shared libraries the build installs, as paths inside the build folder.
std::vector<std::string> installedPrograms(const fs::path& build) {
    std::vector<std::string> programs;
    std::istringstream script(readFileContents(build / "cmake_install.cmake").value_or(""));
    for (std::string line; std::getline(script, line);) {
        if (line.find("file(INSTALL") == std::string::npos ||
            (line.find("TYPE EXECUTABLE") == std::string::npos &&
             line.find("TYPE SHARED_LIBRARY") == std::string::npos)) {
            continue;
        }
        const std::size_t files = line.find("FILES \"");
        if (files == std::string::npos) {
            continue;
        }
        const std::size_t start = files + 7;
        const fs::path file = line.substr(start, line.find('"', start) - start);
        programs.push_back(file.lexically_relative(build).string());
    }
    return programs;
}

// The LINK_LIBRARIES of the rule that links `target` in a build.ninja.
std::optional<std::string> linkLine(const std::string& ninja, const std::string& target) {
    const std::size_t rule = ninja.find("\nbuild " + target + ":");
    if (rule == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t next = ninja.find("\nbuild ", rule + 1);
    const std::size_t libraries = ninja.find("\n  LINK_LIBRARIES = ", rule);
    if (libraries == std::string::npos || (next != std::string::npos && libraries > next)) {
        return std::string();
    }
    const std::size_t start = libraries + std::string("\n  LINK_LIBRARIES = ").size();
    return ninja.substr(start, ninja.find('\n', start) - start);
}

fs::path buildFolder() {
    return executablePath().parent_path().parent_path();
}

TEST(LinkedLibraryNotices, ALinkLineNamesItsLibrariesAndLeavesOutTheBuildsOwnAndItsFlags) {
    const struct {
        const char* line;
        std::vector<std::string> libraries;
    } cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2", {"libQt6Core"}},
        {"/usr/lib/x86_64-linux-gnu/libpipewire-0.3.so", {"libpipewire-0.3"}},
        {"-ldl  /usr/lib/x86_64-linux-gnu/libz.a", {"libdl", "libz"}},
        {"-Wl,-rpath,/opt/mlx/lib:  liborvalen_app.a  lib/libOwn.so  -pthread", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linkedLibraries(c.line), c.libraries) << c.line;
    }
}

TEST(LinkedLibraryNotices, ALibraryWithoutANoticeIsNamed) {
    const std::vector<DependencyGroup>& catalogue = ThirdPartyLicenses::categories();
    EXPECT_EQ(withoutNotice(linkedLibraries("/usr/lib/libsqlite3.so -ldl /usr/lib/libwayland-client.so"),
                            catalogue),
              std::vector<std::string>{});
    EXPECT_EQ(withoutNotice(linkedLibraries("/usr/lib/libsqlite3.so /usr/lib/x86_64-linux-gnu/libzstd.so.1"),
                            catalogue),
              std::vector<std::string>{"libzstd"});
}

TEST(LinkedLibraryNotices, EveryLibraryAShippedProgramLinksHasANotice) {
    const fs::path build = buildFolder();
    const std::optional<std::string> ninja = readFileContents(build / "build.ninja");
    ASSERT_TRUE(ninja) << "no build.ninja in " << build << ": the build is made with Ninja (scripts/build)";
    const std::vector<std::string> programs = installedPrograms(build);
    for (const char* shipped : {"bin/orvalen", "bin/orvalen-query", "lib/libOrvalenBridgeKernels.so"}) {
        EXPECT_NE(std::find(programs.begin(), programs.end(), shipped), programs.end()) << shipped;
    }
    const std::vector<DependencyGroup>& catalogue = ThirdPartyLicenses::categories();
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::optional<std::string> line = linkLine(*ninja, program);
        ASSERT_TRUE(line) << "build.ninja links no " << program;
        EXPECT_EQ(withoutNotice(linkedLibraries(*line), catalogue), std::vector<std::string>{})
            << "credit each in ThirdPartyLicenses.cpp, with its notice in Resources/licenses";
    }
    // The recorder's own line names what its capture back ends link.
    const std::vector<std::string> recorder = linkedLibraries(linkLine(*ninja, "bin/orvalen").value_or(""));
    for (const char* library : {"libpipewire-0.3", "libwayland-client", "libxcb", "libQt6Widgets"}) {
        EXPECT_NE(std::find(recorder.begin(), recorder.end(), library), recorder.end()) << library;
    }
}

}  // namespace
}  // namespace orvalen::consolepages
