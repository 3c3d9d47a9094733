// ThirdPartyLicenses.h: the open-source notices catalogue: what this build of the recorder links,
// and the Python packages its managed environment installs and checks, each with its licence and
// full notice. The acknowledgements page lists it by category.
//
// The entries are fixed here; their notices are text files among the recorder's resources
// (licenses/<file>, copied from the packages' own copyright and licence files), read once when the
// catalogue is first used. Versions are those the build is made with (the README's table).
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
enum class DependencyCategory { native, python, typescript, system };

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
    }
    return "";
}

inline constexpr std::array<DependencyCategory, 4> kAllDependencyCategories{
    DependencyCategory::native, DependencyCategory::python, DependencyCategory::typescript,
    DependencyCategory::system};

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
