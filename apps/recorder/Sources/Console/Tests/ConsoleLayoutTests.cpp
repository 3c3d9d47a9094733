// ConsoleLayoutTests.cpp: every page of the Trust Console in the real window, with the services the
// recorder gives it, at the window's default size (880 x 560) and at 1400 x 900: no text or button
// label is cut off, and switching pages draws without a painter conflict. Each page is kept at both
// sizes under <build>/test-images/console as window-<page>-<width>x<height>.png for review.
#include <ConsoleViews/AcknowledgementsView.h>
#include <Console/ConsoleRootView.h>
#include <Console/ConsoleWindowController.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include "WidgetTesting.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Foundation/TaskClock.h>
#include <Platform/LoginItem.xdg.adapter.h>
#include <Platform/MainActor.qt.adapter.h>
#include <Support/SupportPageServices.system.adapter.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/CoroutineThread.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvalen::console {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::MapEnvironment;
using orvalen::testing::TemporaryHome;
using testing::grabForReview;
using testing::ModelFixture;
using testing::settle;

// Qt's warnings while it lives; a test looks for the painter's complaint among them.
class QtWarnings {
public:
    QtWarnings() {
        collected().clear();
        previous_ =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtWarningMsg) {
                    collected().push_back(text.toStdString());
                }
            });
    }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    std::vector<std::string> containing(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& warning : collected()) {
            if (warning.find(part) != std::string::npos) {
                found.push_back(warning);
            }
        }
        return found;
    }

private:
    static std::vector<std::string>& collected() {
        static std::vector<std::string> warnings;
        return warnings;
    }
    QtMessageHandler previous_ = nullptr;
};

// The window with every page's services, as the recorder's composition root gives them.
struct WindowFixture {
    TemporaryHome home;
    MapEnvironment environment{{{"HOME", home.path().string()}}};
    platform::XdgAutostartLoginItem loginItem{"/opt/orvalen/bin/orvalen", environment};
    SystemTaskClock clock;
    support::SystemSupportPageServices support{
        environment, home.path(), home.path() / "app", {posixProcessSpawner(), clock}};
    platform::QtMainActor mainActor{&testing::widgetApplication()};
    ModelFixture model;
    orvalen::testing::CoroutineThread background;  // after what its work uses: stopped first
    std::unique_ptr<ConsoleWindowController> controller;

    explicit WindowFixture(std::optional<std::string> outcome, std::chrono::milliseconds pageTransition = 0ms)
        : model(std::move(outcome)) {
        home.writeFile("resources/skills/SKILL.md", "# orvalen-query\n");
        ConsolePageServices services;
        services.environment = &environment;
        services.resources = home.path() / "resources";
        services.loginItem = &loginItem;
        services.startRelaunch = [](const std::map<std::string, std::string>&) {};
        services.quit = [] {};
        services.support = &support;
        services.mainActor = &mainActor;
        services.background = background.executor();
        controller = std::make_unique<ConsoleWindowController>(
            *model.model, ConsoleWindowOptions{applicationVersionText("0.6.6-beta", "42"), pageTransition},
            services);
    }
    QWidget& open() {
        controller->open();
        settle();
        return *controller->window();
    }
};

// "<objectName of the widget and its parents>: <what is cut>" for every shown label whose text does
// not fit in it and every button whose title does not; a text that scrolls (inside a scroll area's
// viewport) counts only for its width.
std::vector<std::string> clippedTexts(const QWidget& root) {
    std::vector<std::string> clipped;
    const auto path = [&root](const QWidget& widget) {
        std::string names;
        for (const QWidget* w = &widget; w != nullptr && w != &root; w = w->parentWidget()) {
            if (!w->objectName().isEmpty()) {
                names = w->objectName().toStdString() + (names.empty() ? "" : "/" + names);
            }
        }
        return names;
    };
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || label->width() == 0) {
            continue;
        }
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1) {
                clipped.push_back(path(*label) + ": needs " + std::to_string(needed) + " px of height, has " +
                                  std::to_string(label->height()) + " (\"" +
                                  label->text().left(40).toStdString() + "\")");
            }
        } else if (label->minimumSizeHint().width() > label->width() + 1 && label->pixmap().isNull()) {
            clipped.push_back(path(*label) + ": needs " + std::to_string(label->minimumSizeHint().width()) +
                              " px of width, has " + std::to_string(label->width()) + " (\"" +
                              label->text().left(40).toStdString() + "\")");
        }
    }
    for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root) || button->text().isEmpty()) {
            continue;
        }
        if (button->sizeHint().width() > button->width() + 1 ||
            button->sizeHint().height() > button->height() + 1) {
            clipped.push_back(path(*button) + ": button needs " + std::to_string(button->sizeHint().width()) +
                              " x " + std::to_string(button->sizeHint().height()) + ", has " +
                              std::to_string(button->width()) + " x " + std::to_string(button->height()) +
                              " (\"" + button->text().toStdString() + "\")");
        }
    }
    return clipped;
}

struct PageCase {
    const char* name;
    Navigation navigation;
    std::function<void(WindowFixture&)> prepare;
};

const QSize kWindowSizes[] = {{880, 560}, {1400, 900}};

std::string sizeName(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

TEST(ConsoleLayout, EveryPageFitsItsTextsAtBothSizesAndIsKeptForReview) {
    const PageCase cases[] = {
        {"health", Navigation::health, [](WindowFixture&) {}},
        {"health-python-repair", Navigation::health,
         [](WindowFixture& f) {
             testing::showRecorderState(*f.model.model, [](status::RecorderFacts& facts) {
                 testing::environmentBroken(facts);
                 testing::recordingStopped("The analysis bridge stopped.")(facts);
             });
             f.model.model->setCLISyncStatus(setup::CLISyncStatus::outOfSync("a", "b"));
         }},
        {"health-runtime-files-missing", Navigation::health,
         [](WindowFixture& f) {
             testing::showRecorderState(
                 *f.model.model,
                 testing::runtimeFilesMissing("The runtime files could not be downloaded: Download failed: "
                                              "Could not resolve host: assets.orvalen.invalid"));
         }},
        {"learn", Navigation::learn, [](WindowFixture&) {}},
        {"agents", Navigation::agents, [](WindowFixture&) {}},
        {"settings", Navigation::settings, [](WindowFixture&) {}},
        {"support", Navigation::support, [](WindowFixture&) {}},
    };
    for (const QSize size : kWindowSizes) {
        for (const PageCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + sizeName(size));
            WindowFixture fixture("activated");
            c.prepare(fixture);
            fixture.model.model->setNavigation(c.navigation);
            QWidget& window = fixture.open();
            grabForReview(window, std::string("window-") + c.name + "-" + sizeName(size), size);
            EXPECT_EQ(clippedTexts(window), std::vector<std::string>{});
        }
    }
}

TEST(ConsoleLayout, TheFirstRunViewFitsAtBothSizes) {
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        WindowFixture fixture(std::nullopt);
        testing::showRecorderState(*fixture.model.model);
        fixture.model.model->setOnboardingWarmingUp("Starting capture and analysis\u2026");
        QWidget& window = fixture.open();
        grabForReview(window, "window-first-run-" + sizeName(size), size);
        EXPECT_EQ(clippedTexts(window), std::vector<std::string>{});
    }
}

TEST(ConsoleLayout, AnOpenedLicenceIsReadableAtBothSizes) {
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        testing::widgetApplication();
        AcknowledgementsView page;
        grabForReview(page, "window-acknowledgements-" + sizeName(size), size);
        QWidget* firstRow = nullptr;
        for (QWidget* candidate : page.findChildren<QWidget*>()) {
            if (candidate->objectName().startsWith("row:")) {
                firstRow = candidate;
                break;
            }
        }
        ASSERT_NE(firstRow, nullptr);
        QTest::mouseClick(firstRow, Qt::LeftButton);
        grabForReview(page, "window-acknowledgements-open-" + sizeName(size), size);
        // The click rebuilt the page: its rows now are the new ones.
        firstRow = nullptr;
        for (QWidget* candidate : page.findChildren<QWidget*>()) {
            if (candidate->objectName().startsWith("row:") && candidate->isVisibleTo(&page)) {
                firstRow = candidate;
                break;
            }
        }
        ASSERT_NE(firstRow, nullptr);
        const auto* licence = page.findChild<QScrollArea*>("noticeScroll");
        ASSERT_NE(licence, nullptr);
        // A box a reader can read in, not a one-line slit with scroll bars.
        EXPECT_GE(licence->height(), 150);
        EXPECT_LE(licence->height(), 200);
        // The rows after it start below it, not over it.
        const int licenceBottom = licence->mapTo(&page, QPoint(0, licence->height())).y();
        for (QWidget* row : page.findChildren<QWidget*>()) {
            if (row->objectName().startsWith("row:") && row != firstRow && row->isVisibleTo(&page)) {
                EXPECT_GE(row->mapTo(&page, QPoint()).y(), licenceBottom) << row->objectName().toStdString();
            }
        }
        EXPECT_EQ(clippedTexts(page), std::vector<std::string>{});
    }
}

TEST(ConsoleLayout, SwitchingPagesPaintsWithoutAPainterConflict) {
    WindowFixture fixture("activated", 120ms);  // the pages cross-fade, as in the recorder
    fixture.open();
    const QtWarnings warnings;
    for (const Navigation navigation : {Navigation::learn, Navigation::agents, Navigation::settings,
                                        Navigation::support, Navigation::health}) {
        fixture.model.model->setNavigation(navigation);
        // Painted while the fade runs: the old page's picture over the new page's cards.
        for (int frame = 0; frame < 4; ++frame) {
            QTest::qWait(30);
            fixture.controller->window()->grab();
        }
    }
    EXPECT_EQ(warnings.containing("QPainter"), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvalen::console
