// SettingsViewTests.cpp: the Settings page drawn offscreen over the real autostart entry and a
// real settings file in a temporary home; the relaunch helper and the quit request are recorded,
// as the recorder's composition root provides them. Also the page in the console window.
#include <ConsoleViews/OrvalenSettingsView.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <Console/ConsoleRootView.h>
#include <Console/ConsoleWindowController.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include "WidgetTesting.h"

#include <Platform/LoginItem.xdg.adapter.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::console {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalen::testing::MapEnvironment;
using orvalen::testing::TemporaryHome;
using testing::colorNear;
using testing::grabForReview;
using testing::labelText;

// A home with an autostart folder and a settings file; what the page asks of the recorder is kept.
struct SettingsFixture {
    TemporaryHome home;
    MapEnvironment environment;
    platform::XdgAutostartLoginItem loginItem;
    std::vector<std::map<std::string, std::string>> relaunches;
    int quits = 0;
    bool relaunchFails = false;

    explicit SettingsFixture(std::optional<std::string> threshold = std::nullopt)
        : environment({{"HOME", home.path().string()}, {"ORVALEN_PHASH_THRESHOLD", threshold}}),
          loginItem("/opt/orvalen/bin/orvalen", environment) {
        testing::widgetApplication();
        fs::create_directories(home.orvalenFolder());
    }
    consolepages::SettingsPagePresenter::Services services() {
        return {loginItem, environment,
                [this](const std::map<std::string, std::string>& variables) {
                    if (relaunchFails) {
                        throw std::runtime_error("the helper could not start.");
                    }
                    relaunches.push_back(variables);
                },
                [this] { ++quits; }};
    }
    fs::path autostartEntry() const { return home.path() / ".config/autostart/orvalen.desktop"; }
};

TEST(OrvalenSettingsView, ShowsItsSectionsTextsAndTones) {
    SettingsFixture fixture("6.75");
    OrvalenSettingsView page(fixture.services());
    const QImage image = grabForReview(page, "settings-page", {640, 620});

    EXPECT_EQ(page.objectName(), "OrvalenSettingsView");
    EXPECT_EQ(labelText(page, "title"), "Settings");
    EXPECT_EQ(page.findChild<QCheckBox*>("startAtLogin")->text(), "Start at Login");
    EXPECT_FALSE(page.findChild<QCheckBox*>("startAtLogin")->isChecked());
    EXPECT_EQ(
        labelText(page, "launchDetail"),
        "Orvalen does not start by itself when you log in: turn this on to have it start with your desktop.")
        << "what the switch, off, does";
    page.findChild<QCheckBox*>("startAtLogin")->click();
    EXPECT_EQ(labelText(page, "launchDetail"), "Orvalen will launch automatically when you log in.");
    page.findChild<QCheckBox*>("startAtLogin")->click();
    EXPECT_EQ(labelText(page, "lessSensitive"), "Less sensitive");
    EXPECT_EQ(labelText(page, "moreSensitive"), "More sensitive");
    // The threshold rises toward "Less sensitive": a higher threshold keeps fewer frames.
    const auto* slider = page.findChild<QSlider*>("thresholdSlider");
    const auto centreX = [&page](const char* name) {
        const QWidget* widget = page.findChild<QWidget*>(name);
        return widget->mapTo(&page, widget->rect().center()).x();
    };
    ASSERT_FALSE(slider->invertedAppearance());
    EXPECT_LT(centreX("moreSensitive"), centreX("thresholdSlider"));
    EXPECT_GT(centreX("lessSensitive"), centreX("thresholdSlider")) << "on the side of the maximum";
    EXPECT_EQ(labelText(page, "thresholdText"), "Threshold: 4 \u00B7 requires restart")
        << "6.75 is no whole number: capture uses the default, and so the page shows it";
    EXPECT_EQ(page.findChild<QSlider*>("thresholdSlider")->value(), 4);
    EXPECT_FALSE(page.findChild<QLabel*>("thresholdNotice")->isHidden());
    EXPECT_EQ(
        labelText(page, "thresholdNotice"),
        "ORVALEN_PHASH_THRESHOLD=6.75 is not valid (a whole number from 0 to 63): the recorder uses the "
        "default, 4.");
    EXPECT_EQ(page.findChild<QPushButton*>("saveAndRestart")->text(), "Save && Restart")
        << "shown as one \"&\"";
    EXPECT_EQ(labelText(page, "advancedHint"),
              "More advanced recorder settings still live in ~/.orvalen/.env for now.");
    EXPECT_EQ(labelText(page, "footer"),
              "Orvalen captures your screen locally. No data leaves your computer.");
    EXPECT_TRUE(page.findChild<QLabel*>("errorLine")->isHidden());

    EXPECT_TRUE(colorNear(image, {3, 3}, OrvalenTheme::cream()));
    const QWidget* card = page.findChild<QWidget*>("launchCard");
    const QPoint inCard = card->mapTo(&page, QPoint(card->width() - 6, card->height() / 2));
    EXPECT_TRUE(colorNear(image, inCard, OrvalenTheme::parchment()));
    const QPushButton* save = page.findChild<QPushButton*>("saveAndRestart");
    const QPoint inButton = save->mapTo(&page, QPoint(4, save->height() / 2));
    EXPECT_TRUE(colorNear(image, inButton, OrvalenTheme::terracotta(), 6));
}

TEST(OrvalenSettingsView, TheSwitchAndTheSliderDriveTheLoginItemAndTheLabel) {
    SettingsFixture fixture;
    OrvalenSettingsView page(fixture.services());
    auto* toggle = page.findChild<QCheckBox*>("startAtLogin");
    EXPECT_FALSE(fs::exists(fixture.autostartEntry())) << "showing the page changes nothing";

    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(fs::is_regular_file(fixture.autostartEntry()));
    EXPECT_TRUE(OrvalenSettingsView(fixture.services()).findChild<QCheckBox*>("startAtLogin")->isChecked())
        << "a page made again starts from the entry";
    toggle->click();
    EXPECT_FALSE(fs::exists(fixture.autostartEntry()));

    auto* slider = page.findChild<QSlider*>("thresholdSlider");
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 16);
    slider->setValue(11);
    EXPECT_EQ(labelText(page, "thresholdText"), "Threshold: 11 \u00B7 requires restart");
    EXPECT_FALSE(fs::exists(fixture.home.orvalenFolder() / ".env")) << "moving the slider saves nothing";
}

TEST(OrvalenSettingsView, SaveAndRestartWritesTheFileRelaunchesAndQuits) {
    SettingsFixture fixture("40");
    const fs::path file = fixture.home.writeFile(".orvalen/.env", "A=1\nORVALEN_PHASH_THRESHOLD=2\n");
    OrvalenSettingsView page(fixture.services());
    EXPECT_EQ(labelText(page, "thresholdText"), "Threshold: 40 \u00B7 requires restart")
        << "a value beyond the slider is kept until the slider moves";
    EXPECT_TRUE(page.findChild<QLabel*>("thresholdNotice")->isHidden()) << "40 is a value capture takes";

    QTest::mouseClick(page.findChild<QPushButton*>("saveAndRestart"), Qt::LeftButton);
    EXPECT_EQ(TemporaryHome::readFile(file), "A=1\nORVALEN_PHASH_THRESHOLD=40\n");
    ASSERT_EQ(fixture.relaunches.size(), 1u);
    EXPECT_EQ(fixture.relaunches[0], (std::map<std::string, std::string>{{"ORVALEN_PHASH_THRESHOLD", "40"}}));
    EXPECT_EQ(fixture.quits, 1);
    EXPECT_TRUE(page.findChild<QLabel*>("errorLine")->isHidden());
}

TEST(OrvalenSettingsView, AFailedRestartKeepsTheRecorderRunningAndSaysWhy) {
    SettingsFixture fixture;
    fixture.relaunchFails = true;
    OrvalenSettingsView page(fixture.services());
    page.findChild<QSlider*>("thresholdSlider")->setValue(9);
    QTest::mouseClick(page.findChild<QPushButton*>("saveAndRestart"), Qt::LeftButton);

    EXPECT_EQ(TemporaryHome::readFile(fixture.home.orvalenFolder() / ".env"), "ORVALEN_PHASH_THRESHOLD=9\n");
    EXPECT_EQ(fixture.quits, 0);
    const auto* error = page.findChild<QLabel*>("errorLine");
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(),
              "Saved, but Orvalen could not restart: the helper could not start. The new value "
              "applies at the next start.");
    const QImage image = grabForReview(page, "settings-page-error", {640, 660});
    EXPECT_EQ(image.isNull(), false);
}

TEST(OrvalenSettingsView, TheConsoleShowsItWhenItsServicesAreGiven) {
    SettingsFixture fixture;
    testing::ModelFixture model{"activated"};
    ConsolePageServices pages;
    pages.environment = &fixture.environment;
    pages.loginItem = &fixture.loginItem;
    ConsoleWindowController controller(*model.model, {applicationVersionText("1.4.0", "123"), 0ms}, pages);
    controller.open();
    model.model->setNavigation(Navigation::settings);
    testing::settle();
    QWidget* page = controller.window()->findChild<ConsoleRootView*>()->currentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(qobject_cast<OrvalenSettingsView*>(page), nullptr) << "not the placeholder";
    EXPECT_EQ(page->objectName(), "OrvalenSettingsView");
}

}  // namespace
}  // namespace orvalen::console
