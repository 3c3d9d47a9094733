// AgentsViewTests.cpp: the Agents page drawn offscreen over a temporary home and a resource folder
// with a real skill file: badges, captions, the empty state, installs through the buttons and the
// alert of a failed install.
#include <ConsoleViews/AgentsView.h>
#include <ConsoleWidgets/OrvalenTheme.h>

#include "WidgetTesting.h"

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvalen::console {
namespace {

namespace fs = std::filesystem;
using orvalen::testing::MapEnvironment;
using orvalen::testing::TemporaryHome;
using testing::colorNear;
using testing::grabForReview;
using testing::isShown;
using testing::labelText;
using testing::settle;

struct AgentsFixture {
    TemporaryHome home;
    MapEnvironment environment{{{"HOME", home.path().string()}}};
    fs::path resources = home.path() / "resources";
    AgentsFixture() {
        testing::widgetApplication();
        home.writeFile("resources/skills/SKILL.md", "# orvalen-query\n");
    }
};

// "<badge>/<button>" of the primary card and the four rows, in order.
std::string states(const QWidget& page) {
    std::string result;
    const auto add = [&result](const QWidget* holder) {
        result += (result.empty() ? "" : " ") + labelText(*holder, "badgeLabel").toStdString() + "/" +
                  holder->findChild<QPushButton*>("installButton")->text().toStdString();
    };
    add(page.findChild<QWidget*>("primaryGroupCard"));
    for (int row = 0; row < 4; ++row) {
        add(page.findChild<QWidget*>(QStringLiteral("agentRow%1").arg(row)));
    }
    return result;
}

TEST(AgentsView, NothingInstalledShowsTheEmptyStateAndEveryTarget) {
    AgentsFixture fixture;
    AgentsView page(fixture.environment, fixture.resources);
    const QImage image = grabForReview(page, "agents-page-empty", {640, 820});
    EXPECT_EQ(labelText(page, "title"), "Agents");
    EXPECT_EQ(labelText(page, "lead"),
              "Install local memory skills so supported coding agents can recall what "
              "Orvalen observed on this computer.");
    EXPECT_TRUE(isShown(page, "emptyStateCard"));
    EXPECT_EQ(states(page),
              "Not installed/Install Not installed/Install Not installed/Install "
              "Not installed/Install Not installed/Install");
    EXPECT_EQ(labelText(page, "primaryFolder"), "~/.claude/skills/orvalen-query/");
    const struct {
        int row;
        const char* name;
        const char* folder;
    } rows[] = {{0, "OpenCode", "~/.config/opencode/skill/orvalen-query"},
                {1, "Gemini CLI", "~/.gemini/skills/orvalen-query"},
                {2, "Codex CLI", "~/.agents/skills/orvalen-query"},
                {3, "Goose", "~/.config/goose/skills/orvalen-query"}};
    for (const auto& r : rows) {
        const QWidget* row = page.findChild<QWidget*>(QStringLiteral("agentRow%1").arg(r.row));
        EXPECT_EQ(labelText(*row, "name"), r.name);
        EXPECT_EQ(labelText(*row, "folder"), r.folder);
    }
    EXPECT_EQ(labelText(page, "footer"),
              "Agent memory stays local to your computer. Nothing leaves unless you export or paste it.");
    EXPECT_TRUE(colorNear(image, {3, 3}, OrvalenTheme::cream()));
    const QWidget* dot = page.findChild<QWidget*>("primaryGroupCard")->findChild<QWidget*>("badgeDot");
    EXPECT_TRUE(colorNear(image, dot->mapTo(&page, QPoint(3, 3)),
                          testing::blended(OrvalenTheme::inkFaint(), OrvalenTheme::parchment()), 8));
}

TEST(AgentsView, InstallingFromARowWritesTheSkillAndUpdatesTheBadges) {
    AgentsFixture fixture;
    fixture.home.writeFile(".config/goose/skills/orvalen-query/SKILL.md", "old");
    AgentsView page(fixture.environment, fixture.resources);
    EXPECT_FALSE(isShown(page, "emptyStateCard")) << "goose is installed";
    EXPECT_EQ(states(page),
              "Not installed/Install Not installed/Install Not installed/Install "
              "Not installed/Install Installed/Reinstall");

    page.findChild<QWidget*>("agentRow3")->findChild<QPushButton*>("installButton")->click();
    settle();
    EXPECT_EQ(TemporaryHome::readFile(fixture.home.path() / ".config/goose/skills/orvalen-query/SKILL.md"),
              "# orvalen-query\n")
        << "a reinstall replaces the file";
    page.findChild<QWidget*>("primaryGroupCard")->findChild<QPushButton*>("installButton")->click();
    settle();
    EXPECT_TRUE(fs::is_regular_file(fixture.home.path() / ".claude/skills/orvalen-query/SKILL.md"));
    EXPECT_EQ(states(page),
              "Installed/Reinstall Not installed/Install Not installed/Install "
              "Not installed/Install Installed/Reinstall");
    const QImage image = grabForReview(page, "agents-page-installed", {640, 820});
    const QWidget* dot = page.findChild<QWidget*>("primaryGroupCard")->findChild<QWidget*>("badgeDot");
    EXPECT_TRUE(colorNear(image, dot->mapTo(&page, QPoint(3, 3)), OrvalenTheme::olive(), 8));
}

TEST(AgentsView, ShownAgainThePageReadsTheSkillFilesAgain) {
    AgentsFixture fixture;
    AgentsView page(fixture.environment, fixture.resources);
    page.resize(640, 820);
    page.show();
    settle();
    EXPECT_TRUE(isShown(page, "emptyStateCard"));
    // Set up outside the page while its window was closed.
    page.hide();
    fixture.home.writeFile(".gemini/skills/orvalen-query/SKILL.md", "# orvalen-query\n");
    page.show();
    settle();
    EXPECT_FALSE(isShown(page, "emptyStateCard"));
    EXPECT_EQ(states(page),
              "Not installed/Install Not installed/Install Installed/Reinstall "
              "Not installed/Install Not installed/Install");
}

TEST(AgentsView, AFailedInstallOpensTheAlertWhichClearsTheError) {
    AgentsFixture fixture;
    fs::remove_all(fixture.resources);
    const MapEnvironment noSource(
        {{"HOME", fixture.home.path().string()}, {"ORVALEN_SKILL_PATH", std::nullopt}});
    AgentsView page(noSource, fixture.resources);
    page.findChild<QWidget*>("agentRow1")->findChild<QPushButton*>("installButton")->click();
    auto* alert = page.findChild<QMessageBox*>("installFailedAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Installation Failed");
    EXPECT_EQ(alert->text(),
              "SKILL.md was found neither in the recorder's share/orvalen/skills nor at ORVALEN_SKILL_PATH. "
              "Build Orvalen again (scripts/build) to include it.");
    alert->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_EQ(page.findChild<QMessageBox*>("installFailedAlert"), nullptr) << "closed and gone";
    EXPECT_EQ(states(page).find("Installed/"), std::string::npos) << "the badges stay as they were";
}

}  // namespace
}  // namespace orvalen::console
