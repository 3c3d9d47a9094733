// ThirdPartyLicensesTests.cpp: the notices catalogue over the resources the build stages, and the
// acknowledgements page's badge colours and open entry.
#include <ConsolePages/AcknowledgementsPresenter.h>
#include <ConsolePages/ThirdPartyLicenses.h>

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace orvalen::consolepages {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<ThirdPartyDependency>& dependencies) {
    std::vector<std::string> result;
    for (const ThirdPartyDependency& dependency : dependencies) {
        result.push_back(dependency.name);
    }
    return result;
}

TEST(ThirdPartyLicenses, CategoriesKeepTheirOrderAndEmptyOnesAreLeftOut) {
    const std::vector<DependencyGroup>& groups = ThirdPartyLicenses::categories();
    std::vector<DependencyCategory> order;
    for (const DependencyGroup& group : groups) {
        order.push_back(group.category);
        EXPECT_FALSE(group.dependencies.empty());
    }
    EXPECT_EQ(order,
              (std::vector<DependencyCategory>{DependencyCategory::native, DependencyCategory::python,
                                               DependencyCategory::system, DependencyCategory::models}));
    EXPECT_TRUE(dependenciesOf(groups, DependencyCategory::typescript).empty());
    for (DependencyCategory category : kAllDependencyCategories) {
        EXPECT_EQ(dependencyCategoryFromTitle(rawValue(category)), category);
    }
    EXPECT_EQ(dependencyCategoryFromTitle("Python (MLX Bridge)"), DependencyCategory::python);
    EXPECT_EQ(dependencyCategoryFromTitle("python (mlx bridge)"), std::nullopt);
    EXPECT_EQ(dependencyCategoryFromTitle(""), std::nullopt);
}

TEST(ThirdPartyLicenses, CreditsWhatTheBuildLinksAndThePythonEnvironmentChecks) {
    const std::vector<DependencyGroup>& groups = ThirdPartyLicenses::categories();
    std::set<std::string> credited;
    for (const DependencyGroup& group : groups) {
        for (const std::string& name : names(group.dependencies)) {
            credited.insert(rawValue(group.category).data() + std::string(": ") + name);
        }
    }
    for (const char* expected : {"Native (C++ libraries): Qt 6 (base)",
                                 "Native (C++ libraries): mlx",
                                 "Native (C++ libraries): cmark-gfm",
                                 "Native (C++ libraries): nlohmann-json",
                                 "Native (C++ libraries): Asio (standalone)",
                                 "Python (MLX Bridge): mlx-vlm",
                                 "Python (MLX Bridge): mlx",
                                 "Python (MLX Bridge): mlx-lm",
                                 "Python (MLX Bridge): Python (python-build-standalone)",
                                 "System Libraries: SQLite",
                                 "System Libraries: libcurl",
                                 "System Libraries: OpenSSL",
                                 "System Libraries: libjpeg-turbo",
                                 "System Libraries: XCB (SHM, RandR, screensaver)",
                                 "System Libraries: PipeWire",
                                 "System Libraries: libwayland (client)",
                                 "System Libraries: libglvnd (GLX, OpenGL)",
                                 "System Libraries: ICU",
                                 "System Libraries: libuuid (util-linux)",
                                 "System Libraries: libarchive",
                                 "Models (runtime files): Qwen3.5-0.8B (4-bit, MLX)",
                                 "Models (runtime files): GLiNER2 base v1"}) {
        EXPECT_TRUE(credited.contains(expected)) << expected;
    }
    // Nothing is credited that the build does not ship: the wheelhouse holds no torchvision.
    EXPECT_FALSE(credited.contains("Python (MLX Bridge): torchvision"));
}

// The runtime files are credited as scripts/runtime-files makes them: the standalone Python at its
// pinned version, each package of the wheelhouse (the bridge's package list) at its pinned version,
// and each model by its repository.
TEST(ThirdPartyLicenses, CreditsEveryRuntimeFileAtItsPinnedVersion) {
    const auto& groups = ThirdPartyLicenses::categories();
    const auto entryNamed = [](const std::vector<ThirdPartyDependency>& entries,
                               const std::string& name) -> const ThirdPartyDependency* {
        const auto found =
            std::find_if(entries.begin(), entries.end(),
                         [&](const ThirdPartyDependency& entry) { return entry.name == name; });
        return found == entries.end() ? nullptr : &*found;
    };
    const auto& python = dependenciesOf(groups, DependencyCategory::python);
    std::istringstream list(
        readFileContents(testing::checkoutFolder() / "scripts/bridge-python-requirements.txt").value_or(""));
    std::size_t packages = 0;
    for (std::string line; std::getline(list, line);) {
        const std::size_t pin = line.find("==");
        if (line.empty() || line.front() == '#' || pin == std::string::npos) {
            continue;
        }
        ++packages;
        const std::string name = line.substr(0, pin);
        const ThirdPartyDependency* entry = entryNamed(python, name);
        ASSERT_NE(entry, nullptr) << name << " is in the wheelhouse without a notice";
        EXPECT_EQ(entry->version, line.substr(pin + 2)) << name;
    }
    EXPECT_GT(packages, 40u);
    EXPECT_EQ(python.size(), packages + 1) << "the packages and the standalone Python, nothing else";

    const nlohmann::json pins = nlohmann::json::parse(
        readFileContents(testing::checkoutFolder() / "scripts/runtime-pins.json").value_or("{}"));
    const ThirdPartyDependency* interpreter = entryNamed(python, "Python (python-build-standalone)");
    ASSERT_NE(interpreter, nullptr);
    EXPECT_EQ(interpreter->version, pins.at("python").at("version").get<std::string>());
    const auto& models = dependenciesOf(groups, DependencyCategory::models);
    ASSERT_EQ(models.size(), pins.at("models").size());
    for (const nlohmann::json& model : pins.at("models")) {
        const std::string repository = model.at("repository").get<std::string>();
        EXPECT_TRUE(std::any_of(models.begin(), models.end(),
                                [&](const ThirdPartyDependency& entry) {
                                    return entry.url && entry.url->ends_with("/" + repository);
                                }))
            << repository << " is shipped without a notice";
    }
}

// mlx is pinned once, in the bridge's package list; the build links and credits that version.
TEST(ThirdPartyLicenses, CreditsMlxAtThePinnedVersion) {
    const std::string list =
        readFileContents(testing::checkoutFolder() / "scripts/bridge-python-requirements.txt").value_or("");
    const auto pin = list.find("\nmlx==");
    ASSERT_NE(pin, std::string::npos);
    const auto start = pin + std::string("\nmlx==").size();
    const std::string pinned = list.substr(start, list.find('\n', start) - start);
    EXPECT_EQ(dependenciesOf(ThirdPartyLicenses::categories(), DependencyCategory::native)[1].version,
              pinned);
    EXPECT_NE(list.find("\nmlx-cpu==" + pinned + "\n"), std::string::npos)
        << "its CPU library at the same version";
}

TEST(ThirdPartyLicenses, EveryEntryCarriesItsShippedNoticeAnAuthorAndAnAddress) {
    std::set<std::string> ids;
    for (const DependencyGroup& group : ThirdPartyLicenses::categories()) {
        for (const ThirdPartyDependency& dependency : group.dependencies) {
            SCOPED_TRACE(dependency.name);
            EXPECT_GT(dependency.fullLicenseText.size(), 200u);
            EXPECT_EQ(dependency.fullLicenseText.find("could not be read"), std::string::npos);
            EXPECT_TRUE(dependency.author && !dependency.author->empty());
            EXPECT_TRUE(dependency.url && dependency.url->starts_with("https://"));
            EXPECT_FALSE(dependency.version.empty());
            EXPECT_TRUE(ids.insert(dependency.id).second) << "duplicate id";
            EXPECT_EQ(dependency.id.size(), 36u);
        }
    }
    // Licences the notices themselves state.
    const auto& groups = ThirdPartyLicenses::categories();
    EXPECT_NE(dependenciesOf(groups, DependencyCategory::native)[1].fullLicenseText.find("MIT License"),
              std::string::npos);  // mlx
    const auto& system = dependenciesOf(groups, DependencyCategory::system);
    EXPECT_NE(system[2].fullLicenseText.find("Apache License"), std::string::npos);  // OpenSSL 3
}

TEST(ThirdPartyLicenses, IdentifiersStayForTheRunAndDifferInANewCatalogue) {
    const std::string first = ThirdPartyLicenses::categories()[0].dependencies[0].id;
    EXPECT_EQ(ThirdPartyLicenses::categories()[0].dependencies[0].id, first);
    EXPECT_EQ(&ThirdPartyLicenses::categories(), &ThirdPartyLicenses::categories());
    const std::vector<DependencyGroup> rebuilt = ThirdPartyLicenses::build(resourceFolder());
    EXPECT_NE(rebuilt[0].dependencies[0].id, first);
    EXPECT_EQ(rebuilt[0].dependencies[0].fullLicenseText,
              ThirdPartyLicenses::categories()[0].dependencies[0].fullLicenseText);
}

TEST(ThirdPartyLicenses, AMissingNoticeSaysWhereItWasLookedFor) {
    const fs::path empty = testing::createTemporaryFolder("orvalen-no-licenses-");
    const std::vector<DependencyGroup> groups = ThirdPartyLicenses::build(empty);
    const ThirdPartyDependency& sqlite = dependenciesOf(groups, DependencyCategory::system)[0];
    EXPECT_EQ(sqlite.fullLicenseText,
              "The notice could not be read from " + (empty / "licenses" / "sqlite.txt").string() + ".");
    fs::remove_all(empty);
}

TEST(AcknowledgementsPresenter, BadgeColoursCompareTheLicenceExactly) {
    const std::pair<const char*, LicenseBadgeColour> cases[] = {
        {"MIT", LicenseBadgeColour::olive},
        {"Apache-2.0", LicenseBadgeColour::gold},
        {"BSD-2-Clause", LicenseBadgeColour::terracotta},
        {"BSD-3-Clause", LicenseBadgeColour::terracotta},
        {"ISC", LicenseBadgeColour::inkHalf},
        {"Public Domain", LicenseBadgeColour::standardGreen},
        {"APSL", LicenseBadgeColour::inkFaint},
        {"Proprietary", LicenseBadgeColour::inkFaint},
        {"LGPL-3.0-only", LicenseBadgeColour::inkFaint},
        {"mit", LicenseBadgeColour::inkFaint},
        {"MIT ", LicenseBadgeColour::inkFaint},
        {"", LicenseBadgeColour::inkFaint},
    };
    for (const auto& [license, colour] : cases) {
        EXPECT_EQ(licenseBadgeColour(license), colour) << license;
    }
}

TEST(AcknowledgementsPresenter, AtMostOneEntryIsOpen) {
    AcknowledgementsPresenter page;
    EXPECT_EQ(page.expandedDependency(), std::nullopt);
    page.toggle("A");
    EXPECT_TRUE(page.isExpanded("A"));
    page.toggle("B");
    EXPECT_FALSE(page.isExpanded("A"));
    EXPECT_TRUE(page.isExpanded("B"));
    page.toggle("B");
    EXPECT_EQ(page.expandedDependency(), std::nullopt);
}

}  // namespace
}  // namespace orvalen::consolepages
