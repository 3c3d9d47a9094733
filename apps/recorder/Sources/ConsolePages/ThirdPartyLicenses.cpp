#include "ThirdPartyLicenses.h"

#include <Foundation/Uuid.h>

#include <OrvalenFoundation/BuildStamp.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/ResourceFolder.h>

namespace orvalen::consolepages {

namespace {

struct Entry {
    DependencyCategory category;
    const char* name;
    const char* version;
    const char* license;
    const char* noticeFile;  // below <resources>/licenses
    const char* author;
    const char* url;
};

// In the order the page lists them, each category's entries together.
// Not constexpr: mlx is credited at the version the build links, which the build writes.
const Entry kEntries[] = {
    {DependencyCategory::native, "Qt 6 (base)", "6.4.2", "LGPL-3.0-only", "qt6-base.txt", "The Qt Company",
     "https://www.qt.io"},
    {DependencyCategory::native, "mlx", linkedMlxVersion(), "MIT", "mlx.txt", "Apple Inc.",
     "https://github.com/ml-explore/mlx"},
    {DependencyCategory::native, "OpenBLAS", "0.3.21", "BSD-3-Clause", "openblas.txt",
     "Zhang Xianyi and the OpenBLAS contributors", "https://www.openblas.net"},
    {DependencyCategory::native, "cmark-gfm", "0.29.0", "BSD-2-Clause", "cmark-gfm.txt",
     "John MacFarlane and GitHub, Inc.", "https://github.com/github/cmark-gfm"},
    {DependencyCategory::native, "nlohmann-json", "3.11.2", "MIT", "nlohmann-json.txt", "Niels Lohmann",
     "https://github.com/nlohmann/json"},
    {DependencyCategory::native, "Asio (standalone)", "1.22.1", "BSL-1.0", "asio.txt",
     "Christopher M. Kohlhoff", "https://think-async.com/Asio/"},
    {DependencyCategory::python, "mlx-vlm", "\u2014", "MIT", "mlx-vlm.txt", "Prince Canuma",
     "https://github.com/Blaizzy/mlx-vlm"},
    {DependencyCategory::python, "mlx", "\u22650.31.2", "MIT", "mlx.txt", "Apple Inc.",
     "https://github.com/ml-explore/mlx"},
    {DependencyCategory::python, "mlx-lm", "\u2014", "MIT", "mlx-lm.txt", "Apple Inc.",
     "https://github.com/ml-explore/mlx-lm"},
    {DependencyCategory::python, "torchvision", "\u2014", "BSD-3-Clause", "torchvision.txt",
     "Soumith Chintala and the PyTorch contributors", "https://github.com/pytorch/vision"},
    {DependencyCategory::system, "SQLite", "3.40.1", "Public Domain", "sqlite.txt", "D. Richard Hipp",
     "https://sqlite.org"},
    {DependencyCategory::system, "libcurl", "7.88.1", "curl", "curl.txt", "Daniel Stenberg",
     "https://curl.se"},
    {DependencyCategory::system, "OpenSSL", "3.0", "Apache-2.0", "openssl.txt", "The OpenSSL Project",
     "https://www.openssl.org"},
    {DependencyCategory::system, "libjpeg-turbo", "2.1.5", "IJG AND BSD-3-Clause AND Zlib",
     "libjpeg-turbo.txt", "D. R. Commander and the libjpeg-turbo contributors", "https://libjpeg-turbo.org"},
    {DependencyCategory::system, "XCB (SHM, RandR, screensaver)", "1.15", "MIT", "xcb.txt",
     "Bart Massey, Jamey Sharp and Josh Triplett", "https://xcb.freedesktop.org"},
    {DependencyCategory::system, "ICU", "72.1", "Unicode-DFS-2016", "icu.txt", "Unicode, Inc.",
     "https://icu.unicode.org"},
    {DependencyCategory::system, "libuuid (util-linux)", "2.38.1", "BSD-3-Clause", "libuuid.txt",
     "Theodore Ts'o and the util-linux contributors", "https://github.com/util-linux/util-linux"},
    {DependencyCategory::system, "libarchive", "3.6.2", "BSD-2-Clause", "libarchive.txt",
     "Tim Kientzle and the libarchive contributors", "https://www.libarchive.org"},
};

std::string noticeText(const std::filesystem::path& file) {
    if (std::optional<std::string> text = readFileContents(file)) {
        return *text;
    }
    return "The notice could not be read from " + file.string() + ".";
}

}  // namespace

std::vector<DependencyGroup> ThirdPartyLicenses::build(const std::filesystem::path& resources) {
    std::vector<DependencyGroup> groups;
    for (DependencyCategory category : kAllDependencyCategories) {
        DependencyGroup group{category, {}};
        for (const Entry& entry : kEntries) {
            if (entry.category != category) {
                continue;
            }
            group.dependencies.push_back({makeUuid(), entry.name, entry.version, entry.license,
                                          noticeText(resources / "licenses" / entry.noticeFile), entry.author,
                                          entry.url});
        }
        if (!group.dependencies.empty()) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

const std::vector<DependencyGroup>& ThirdPartyLicenses::categories() {
    static const std::vector<DependencyGroup> catalogue = build(resourceFolder());
    return catalogue;
}

const std::vector<ThirdPartyDependency>& dependenciesOf(const std::vector<DependencyGroup>& groups,
                                                        DependencyCategory category) {
    static const std::vector<ThirdPartyDependency> kNone;
    for (const DependencyGroup& group : groups) {
        if (group.category == category) {
            return group.dependencies;
        }
    }
    return kNone;
}

}  // namespace orvalen::consolepages
