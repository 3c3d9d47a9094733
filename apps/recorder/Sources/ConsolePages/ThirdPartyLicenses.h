// ThirdPartyLicenses.h: the open-source notices catalogue: every library this build of the recorder
// and its query tool link, and every runtime file it ships: the managed Python, each package of its
// wheelhouse, and the models. Each comes with its licence and full notice; the acknowledgements page
// lists them by category.
//
// The entries are fixed here; their notices are text files among the recorder's resources
// (licenses/<file>, copied from the packages' own copyright and licence files), read once when the
// catalogue is first used. Versions are those the build is made with (the README's table) and the
// pinned ones of the runtime files (scripts/bridge-python-requirements.txt,
// scripts/runtime-pins.json). Each entry of a linked library names the libraries its notice covers
// as a link line names them ("libQt6Core"), so that a test holds the build's link lines to them.
//
// Built once under a function-local static, so concurrent first readers see one catalogue;
// immutable afterwards and readable from any thread.
#pragma once

#include <OrvalenFoundation/RawValue.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::consolepages {

// A category's raw value is its title.
enum class DependencyCategory { native, python, typescript, system, models };

constexpr std::string_view rawValue(DependencyCategory category) {
    switch (category) {
        case DependencyCategory::native:
            return "Native (C++ libraries)";
        case DependencyCategory::python:
            return "Python (MLX Bridge)";
        case DependencyCategory::typescript:
            return "TypeScript / Node.js";
        case DependencyCategory::system:
            return "System Libraries";
        case DependencyCategory::models:
            return "Models (runtime files)";
    }
    return "";
}

inline constexpr std::array<DependencyCategory, 5> kAllDependencyCategories{
    DependencyCategory::native, DependencyCategory::python, DependencyCategory::typescript,
    DependencyCategory::system, DependencyCategory::models};

// The category titled exactly `title`, or none.
constexpr std::optional<DependencyCategory> dependencyCategoryFromTitle(std::string_view title) {
    return caseWithRawValue(kAllDependencyCategories, title);
}

// One credited component.
struct ThirdPartyDependency {
    std::string id;  // a random UUID made when the catalogue is built
    std::string name;
    std::string version;          // as written: exact, "≥" a lower bound, or "—"
    std::string license;          // the licence's identifier, as the badge shows it
    std::string fullLicenseText;  // the notice shown when the entry is opened
    std::optional<std::string> author;
    std::optional<std::string> url;  // no page shows it
    // The libraries a link line names that this notice covers ("libQt6Core", "libdl"); none for a
    // component that is not linked (a header-only library, a Python package, a model).
    std::vector<std::string> libraries;
};

struct DependencyGroup {
    DependencyCategory category;
    std::vector<ThirdPartyDependency> dependencies;  // never empty
};

struct ThirdPartyLicenses {
    // The catalogue over the recorder's resource folder, built on the first call.
    static const std::vector<DependencyGroup>& categories();

    // A catalogue over the notices in `resources`/licenses, with fresh identifiers. A category with
    // no entry is left out (this build ships nothing of typescript's). A notice file that cannot be
    // read gives a notice saying where it was looked for.
    static std::vector<DependencyGroup> build(const std::filesystem::path& resources);
};

// The entries of `category` in `groups`; empty when it has none.
const std::vector<ThirdPartyDependency>& dependenciesOf(const std::vector<DependencyGroup>& groups,
                                                        DependencyCategory category);

}  // namespace orvalen::consolepages
