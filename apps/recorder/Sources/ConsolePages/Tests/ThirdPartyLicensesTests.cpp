// ThirdPartyLicensesTests.cpp: the notices catalogue over the resources the build stages, and the
// acknowledgements page's badge colours and open entry.
#include <ConsolePages/AcknowledgementsPresenter.h>
#include <ConsolePages/ThirdPartyLicenses.h>

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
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
    EXPECT_EQ(order, (std::vector<DependencyCategory>{DependencyCategory::native, DependencyCategory::python,
                                                      DependencyCategory::system}));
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
    for (const char* expected :
         {"Native (C++ libraries): Qt 6 (base)", "Native (C++ libraries): mlx",
          "Native (C++ libraries): cmark-gfm", "Native (C++ libraries): nlohmann-json",
          "Native (C++ libraries): Asio (standalone)", "Python (MLX Bridge): mlx-vlm",
          "Python (MLX Bridge): mlx", "Python (MLX Bridge): mlx-lm", "Python (MLX Bridge): torchvision",
          "System Libraries: SQLite", "System Libraries: libcurl", "System Libraries: OpenSSL",
          "System Libraries: libjpeg-turbo", "System Libraries: XCB (SHM, RandR, screensaver)",
          "System Libraries: ICU", "System Libraries: libuuid (util-linux)",
          "System Libraries: libarchive"}) {
        EXPECT_TRUE(credited.contains(expected)) << expected;
    }
    const auto& python = dependenciesOf(groups, DependencyCategory::python);
    ASSERT_EQ(python.size(), 4u);
    EXPECT_EQ(python[1].version, "\u22650.31.2");  // the least mlx the environment's check accepts
    EXPECT_EQ(python[0].version, "\u2014");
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
