// Tests of the tray menu's Qt side, offscreen: each badge painted into the icon and checked by the
// colour of pixels inside and outside its shape, the application icon kept around the badge, the
// menu's items following the model and reporting the chosen item, and the recorder without a
// system tray opening its console. The painted icons are written to the review folder as PNGs.
#include <Platform/TrayView.qt.adapter.h>

#include <Platform/ApplicationMark.h>
#include <Platform/ContrastRatio.h>
#include <Platform/StatusIconImage.h>
#include <Status/Tests/StatusFakes.h>
#include <Status/TrayModel.h>

#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/QtDesktopSettings.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace orvalen::platform {
namespace {

using status::TrayBadge;
using status::TrayMenuItem;

// The suite's one QApplication, made before any test so that every Qt adapter here shares it.
class OffscreenApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::orvalen::testing::ignoreDesktopQtSettings();
            application_ = std::make_unique<QApplication>(argc_, argv_);
        }
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "orvalen-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};
[[maybe_unused]] const auto* const kApplication =
    ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

constexpr int kScale = 8;  // pixels per point

// The pixel at a point of the badge's 8-point square (y pointing up from its bottom edge, as the
// badge's geometry is given), in an icon painted without an application icon, where the badge
// fills the 18-point icon.
QColor badgePixel(const QImage& image, double x, double yUp) {
    const double pixelsPerBadgePoint = image.width() / 8.0;
    return image.pixelColor(static_cast<int>(x * pixelsPerBadgePoint),
                            static_cast<int>((8.0 - yUp) * pixelsPerBadgePoint));
}

bool near(const QColor& actual, const QColor& expected) {
    return std::abs(actual.red() - expected.red()) <= 24 &&
           std::abs(actual.green() - expected.green()) <= 24 &&
           std::abs(actual.blue() - expected.blue()) <= 24 && actual.alpha() >= 230;
}
bool dark(const QColor& colour) {
    return colour.alpha() >= 230 && colour.value() < 80;
}
bool transparent(const QColor& colour) {
    return colour.alpha() == 0;
}

std::string describe(const QColor& colour) {
    return colour.name(QColor::HexArgb).toStdString();
}

struct PixelCheck {
    double x;
    double yUp;
    std::function<bool(const QColor&)> matches;
    const char* what;
};

struct BadgeCase {
    TrayBadge badge;
    const char* name;
    std::vector<PixelCheck> checks;
};

void saveForReview(const QImage& image, const std::string& name) {
    const auto folder = std::filesystem::temp_directory_path() / "orvalen-review";
    std::filesystem::create_directories(folder);
    image.save(QString::fromStdString((folder / (name + ".png")).string()));
}

TEST(StatusIconImageTest, EachBadgeHasItsShapeAndColour) {
    const auto is = [](const QColor& expected) {
        return [expected](const QColor& c) { return near(c, expected); };
    };
    const std::vector<BadgeCase> cases = {
        {TrayBadge::running,
         "running",
         {{4, 4, is(kBadgeGreen), "green centre"},
          {0.4, 0.4, transparent, "clear corner outside the circle"},
          {4, 1.25 + 0.1, is(QColor(Qt::white)), "white outline at the bottom"}}},
        {TrayBadge::paused,
         "paused",
         {{4, 4, is(kBadgeSlate), "slate between the bars, no warning's yellow"},
          {2.7, 4, is(QColor(Qt::white)), "left bar"},
          {5.3, 4, is(QColor(Qt::white)), "right bar"},
          {2.7, 7, is(kBadgeSlate), "above the bars"},
          {0.15, 0.15, transparent, "rounded corner"}}},
        {TrayBadge::degraded,
         "degraded",
         {{2, 1.5, is(kBadgeYellow), "yellow near the base"},
          {4, 4, dark, "exclamation bar"},
          {4, 1.5, dark, "exclamation dot"},
          {0.5, 7.5, transparent, "clear beside the apex"}}},
        {TrayBadge::attention,
         "attention",
         {{2, 1.5, is(kBadgeRed), "red near the base"},
          {4, 4, is(QColor(Qt::white)), "white exclamation bar"},
          {4, 1.5, is(QColor(Qt::white)), "white exclamation dot"},
          {7.5, 7.5, transparent, "clear beside the apex"}}},
        {TrayBadge::warmingUp,
         "warmingUp",
         {{0.8, 4, is(kBadgeYellow), "ring on the left"},
          {4, 5.5, is(kBadgeYellow), "hand pointing up"},
          {5, 4, is(kBadgeYellow), "hand pointing right"},
          {2.8, 2.8, transparent, "clear inside the face"},
          {0.2, 0.2, transparent, "clear outside the ring"}}},
        {TrayBadge::ready,
         "ready",
         {{4, 4, is(kBadgeGreen), "green centre"},
          {4, 7.4, is(kBadgeGreen), "top corner"},
          {1, 1, transparent, "clear off the diamond"},
          {7, 7, transparent, "clear off the diamond"}}},
    };
    for (const BadgeCase& row : cases) {
        const QImage image = paintStatusIcon(std::nullopt, row.badge, kScale);
        saveForReview(image, std::string("badge-") + row.name);
        ASSERT_EQ(image.width(), 18 * kScale);
        for (const PixelCheck& check : row.checks) {
            const QColor pixel = badgePixel(image, check.x, check.yUp);
            EXPECT_TRUE(check.matches(pixel)) << row.name << ": " << check.what << " is " << describe(pixel);
        }
    }
}

TEST(StatusIconImageTest, TheApplicationIconSurroundsTheBadgeInTheLowerRightCorner) {
    QImage blue(64, 64, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    const QImage image = paintStatusIcon(blue, TrayBadge::ready, kScale);
    saveForReview(image, "icon-ready");
    const auto at = [&image](double x, double y) {  // points from the top left
        return image.pixelColor(static_cast<int>(x * kScale), static_cast<int>(y * kScale));
    };
    EXPECT_TRUE(near(at(3, 3), QColor(0, 0, 255))) << describe(at(3, 3));
    EXPECT_TRUE(transparent(at(0.2, 0.2))) << "the icon is inset half a point: " << describe(at(0.2, 0.2));
    // The badge's square runs from 9.5 to 17.5 points on both axes; its diamond's centre is at 13.5.
    EXPECT_TRUE(near(at(13.5, 13.5), kBadgeGreen)) << describe(at(13.5, 13.5));
    EXPECT_TRUE(near(at(9.8, 9.8), QColor(0, 0, 255))) << "the icon shows beside the diamond";
}

TEST(StatusIconImageTest, TheApplicationsMarkCarriesTheBadge) {
    const QImage mark = paintApplicationMark(18 * kScale);
    saveForReview(mark, "application-mark");
    const auto markAt = [&mark](double x, double y) {  // points from the top left
        return mark.pixelColor(static_cast<int>(x * kScale), static_cast<int>(y * kScale));
    };
    EXPECT_TRUE(near(markAt(8.5, 8.5), kMarkTerracotta)) << "the pupil: " << describe(markAt(8.5, 8.5));
    EXPECT_TRUE(near(markAt(8.5, 8.5 - 5.6), kMarkCream)) << "the ring: " << describe(markAt(8.5, 2.9));
    EXPECT_TRUE(near(markAt(8.5, 5.5), kMarkNavy)) << "inside the ring: " << describe(markAt(8.5, 5.5));
    EXPECT_TRUE(near(markAt(1.5, 8.5), kMarkNavy)) << "the tile: " << describe(markAt(1.5, 8.5));
    EXPECT_TRUE(transparent(markAt(0.6, 0.6))) << "the tile's rounded corner";

    for (const TrayBadge badge : {TrayBadge::attention, TrayBadge::paused, TrayBadge::running}) {
        const QImage icon = paintStatusIcon(mark, badge, kScale);
        saveForReview(icon, "icon-mark-" + std::to_string(static_cast<int>(badge)));
        const auto at = [&icon](double x, double y) {
            return icon.pixelColor(static_cast<int>(x * kScale), static_cast<int>(y * kScale));
        };
        EXPECT_TRUE(near(at(8.5, 8.5), kMarkTerracotta)) << "the mark stays whole where the badge is not";
        EXPECT_TRUE(near(at(8.5, 3.0), kMarkCream));
    }
    const QImage paused = paintStatusIcon(mark, TrayBadge::paused, kScale);
    EXPECT_TRUE(near(paused.pixelColor(static_cast<int>(13.5 * kScale), static_cast<int>(13.5 * kScale)),
                     kBadgeSlate))
        << "the badge in the lower right corner";
}

TEST(StatusIconImageTest, LoadsTheFirstIconThatIsAnImage) {
    orvalen::testing::TemporaryHome home;
    const auto notAnImage = home.writeFile("broken.png", "not an image");
    const auto good = home.path() / "good.png";
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(good.string())));
    const auto loaded = loadApplicationIcon({home.path() / "missing.png", notAnImage, good});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixelColor(1, 1), QColor(Qt::red));
    EXPECT_FALSE(loadApplicationIcon({home.path() / "missing.png", notAnImage}));
}

// A kind of tray host whose presence and appearance the test sets.
class FakeTrayHost final : public TrayHost {
public:
    explicit FakeTrayHost(bool runs) : runs_(runs) {}
    bool present() override { return runs_; }
    void setOnAppeared(std::function<void()> appeared) override { appeared_ = std::move(appeared); }
    void appear() {
        runs_ = true;
        if (appeared_) {
            appeared_();
        }
    }

private:
    bool runs_;
    std::function<void()> appeared_;
};

// The view's kinds of host: one, running or not, that the test keeps a hold of in `held`.
std::vector<std::unique_ptr<TrayHost>> trayHosts(bool runs, FakeTrayHost** held = nullptr) {
    auto host = std::make_unique<FakeTrayHost>(runs);
    if (held != nullptr) {
        *held = host.get();
    }
    std::vector<std::unique_ptr<TrayHost>> hosts;
    hosts.push_back(std::move(host));
    return hosts;
}

class QtTrayViewTest : public ::testing::Test {
protected:
    QtTrayViewTest() : model({context.get_executor(), clock, mainActor, processes, loginItem, {}}, false) {}

    QAction* action(const QString& title) {
        for (QAction* candidate : view->menu().actions()) {
            if (candidate->text() == title) {
                return candidate;
            }
        }
        return nullptr;
    }
    void attach(bool trayAvailable, FakeTrayHost** host = nullptr) {
        auto owned = std::make_unique<QtTrayView>(model, std::nullopt, trayHosts(trayAvailable, host));
        view = owned.get();
        model.setView(std::move(owned));
    }

    class NoLoginItem final : public status::LoginItem {
    public:
        bool isEnabled() const override { return false; }
        void enable() override { throw status::LoginItemError("read-only"); }
        void disable() override {}
    };

    asio::io_context context;
    orvalen::testing::ManualTaskClock clock;
    orvalen::testing::ManualMainActor mainActor;
    status::testing::FakeProcessTable processes;
    NoLoginItem loginItem;
    status::TrayModel model;
    QtTrayView* view = nullptr;
};

// A recorder that records with analysis ready, paused by the user or not, or whose Python failed.
status::RecorderState recorderWith(bool userPaused, bool pythonFailed = false) {
    status::RecorderFacts facts;
    facts.startUpReachedCapture = true;
    facts.access = status::RecorderFacts::Access::granted;
    facts.captures = 1;
    facts.runtime =
        pythonFailed ? status::RecorderFacts::Runtime::failed : status::RecorderFacts::Runtime::ready;
    facts.bridgeReady = true;
    if (userPaused) {
        facts.pauseReasons.insert(capture::PauseReason::user);
    }
    return status::recorderState(facts);
}

TEST_F(QtTrayViewTest, MenuFollowsTheModelAndReportsChosenItems) {
    attach(false);
    std::vector<bool> pauses;
    // The recorder answers a pause with its state, as the delegate does.
    model.onPauseResume = [this, &pauses](bool pause) {
        pauses.push_back(pause);
        model.setStatus(pause ? status::TrayController::Status::paused()
                              : status::TrayController::Status::running());
        model.setRecorderState(recorderWith(pause));
    };
    model.setStatus(status::TrayController::Status::running());
    model.setRecorderState(recorderWith(false));

    // The symbol, which many fonts lack, is an icon the menu paints; the title is the words.
    QAction* pause = action("Pause Recording");
    ASSERT_NE(pause, nullptr);
    EXPECT_FALSE(pause->icon().isNull());
    EXPECT_TRUE(pause->isEnabled());
    ASSERT_NE(action("Recording normally"), nullptr);
    EXPECT_FALSE(action("Recording normally")->isEnabled()) << "rows are not items";
    EXPECT_FALSE(action("Relaunch Orvalen")->isVisible());
    EXPECT_FALSE(action("Debug")->isVisible());

    pause->trigger();
    EXPECT_EQ(pauses, std::vector<bool>{true});
    EXPECT_EQ(pause->text(), "Resume Recording");
    EXPECT_FALSE(pause->icon().isNull());
    ASSERT_NE(action("Paused by you"), nullptr);
    EXPECT_TRUE(near(badgePixel(view->iconImage(), 4, 4), kBadgeSlate)) << "the paused badge";

    model.setRecorderState(recorderWith(false, true));
    ASSERT_NE(action("The Python environment needs repair"), nullptr);
    EXPECT_TRUE(action("The Python environment needs repair")->isVisible());
    int repairs = 0;
    model.onRepairPython = [&repairs] { ++repairs; };
    action("Repair Python Environment")->trigger();
    EXPECT_EQ(repairs, 1);
}

// Qt's warnings while it lives, for tests that must not cause one.
class QtWarnings {
public:
    QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::collect); }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> collected;
        return collected;
    }

private:
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
        messages().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

TEST_F(QtTrayViewTest, TheTrayIconHasItsImageBeforeItIsShown) {
    QtWarnings warnings;
    QtWarnings::messages().clear();
    QtTrayView view(model, paintApplicationMark(64), trayHosts(true));
    ASSERT_NE(view.trayIcon(), nullptr);
    EXPECT_FALSE(view.trayIcon()->icon().isNull());
    EXPECT_TRUE(near(view.iconImage().pixelColor(8 * 2 + 1, 8 * 2 + 1), kMarkTerracotta))
        << "the application's mark, at 2 pixels a point";
    for (const std::string& message : QtWarnings::messages()) {
        EXPECT_EQ(message.find("No Icon set"), std::string::npos) << message;
    }
}

TEST_F(QtTrayViewTest, TheTooltipSaysTheRecordersState) {
    QtTrayView view(model, paintApplicationMark(64), trayHosts(true));
    ASSERT_NE(view.trayIcon(), nullptr);
    model.setRecorderState(recorderWith(true));
    view.show(model.presentation());
    EXPECT_EQ(view.trayIcon()->toolTip().toStdString(),
              "Orvalen: Paused by you\nChoose Resume Recording to record again");
}

TEST_F(QtTrayViewTest, TheStatusRowsReadOnTheMenu) {
    attach(false);
    model.setStatus(status::TrayController::Status::degraded("Capture running \u2014 analysis unavailable"));
    model.setRecorderState(recorderWith(false, true));
    QMenu& menu = view->menu();
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    saveForReview(image, "tray-menu");
    QAction* statusRow = action("Capture running \u2014 analysis unavailable");
    ASSERT_NE(statusRow, nullptr);
    ASSERT_FALSE(statusRow->isEnabled());
    const QRect row = menu.actionGeometry(statusRow);
    // The row's ground is its most common colour; its text the pixel that stands out most from it.
    std::map<QRgb, int> counts;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    const QColor ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                              return a.second < b.second;
                          })->first;
    double strongest = 1;
    for (const auto& [rgb, count] : counts) {
        strongest = std::max(strongest, contrastRatio(QColor(rgb), ground));
    }
    EXPECT_GE(strongest, kReadableContrast) << "on " << describe(ground);
    const QPalette palette = menu.palette();
    EXPECT_LT(contrastRatio(palette.color(QPalette::Disabled, QPalette::WindowText), ground),
              contrastRatio(palette.color(QPalette::Active, QPalette::WindowText), ground))
        << "quieter than an item";
}

TEST_F(QtTrayViewTest, AClickOnTheTrayIconOpensTheConsoleAndTheOtherButtonsOpenTheMenu) {
    attach(true);
    int opened = 0;
    model.onOpenWindow = [&opened] { ++opened; };
    model.setStatus(status::TrayController::Status::running());
    ASSERT_NE(view->trayIcon(), nullptr);
    Q_EMIT view->trayIcon()->activated(QSystemTrayIcon::Trigger);
    Q_EMIT view->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(opened, 2);
    EXPECT_FALSE(view->menu().isVisible());
    // A host without menus of its own (swaybar 1.7) asks the item for its menu: ContextMenu on the
    // right button, SecondaryActivate on the middle one. Each opens the menu, and only the menu.
    for (const QSystemTrayIcon::ActivationReason reason :
         {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick}) {
        SCOPED_TRACE(reason);
        Q_EMIT view->trayIcon()->activated(reason);
        EXPECT_TRUE(view->menu().isVisible());
        Q_EMIT view->trayIcon()->activated(reason);  // asked again while it is open: it stays
        EXPECT_TRUE(view->menu().isVisible());
        view->menu().hide();
    }
    EXPECT_EQ(opened, 2);

    // Popped up, the menu's window is held at its entries' size (a tiling window manager floats a
    // window of one size), in step with them while it is open, and free once it closes.
    Q_EMIT view->trayIcon()->activated(QSystemTrayIcon::MiddleClick);
    QMenu& menu = view->menu();
    const QSize running = menu.size();
    EXPECT_EQ(menu.minimumSize(), running);
    EXPECT_EQ(menu.maximumSize(), running);
    model.setRecorderState(recorderWith(false, true));
    ASSERT_TRUE(action("Repair Python Environment")->isVisible());
    EXPECT_GT(menu.height(), running.height()) << "a row and an item more";
    EXPECT_EQ(menu.size(), menu.sizeHint());
    EXPECT_EQ(menu.minimumSize(), menu.size());
    EXPECT_EQ(menu.maximumSize(), menu.size());
    menu.hide();
    EXPECT_EQ(menu.minimumSize(), QSize(0, 0));
    EXPECT_EQ(menu.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST_F(QtTrayViewTest, WithoutASystemTrayItSaysSoAndLeavesTheWindowAndTheWordsToTheRecorder) {
    orvalen::testing::ScopedLogCapture logs;
    int opened = 0;
    attach(false);
    model.onOpenWindow = [&opened] { ++opened; };  // the delegate connects its actions after making the menu
    EXPECT_FALSE(view->trayShown());
    EXPECT_FALSE(model.showsTrayIcon()) << "the recorder opens the window once it holds the instance lock";
    // Whatever the view would post for itself has run by now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 0);
    // A second launch makes the view too, before it finds the recorder that runs: it says nothing.
    EXPECT_TRUE(logs.messages().empty());
}

// A tray host that appears after the start gets the icon, painted as the recorder is now and with its
// tooltip, and the recorder hears of it; a host that appears again finds the icon made already.
TEST_F(QtTrayViewTest, ATrayHostThatAppearsLaterGetsTheIconAsTheRecorderIsNow) {
    FakeTrayHost* host = nullptr;
    attach(false, &host);
    int shown = 0;
    model.onTrayIconShown = [&shown] { ++shown; };
    model.setRecorderState(recorderWith(true));
    ASSERT_FALSE(view->trayShown());
    const QImage paused = view->iconImage();

    host->appear();
    ASSERT_TRUE(view->trayShown());
    EXPECT_TRUE(model.showsTrayIcon());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(view->trayIcon()->icon().pixmap(paused.size()).toImage().convertToFormat(paused.format()),
              paused);
    EXPECT_EQ(view->trayIcon()->toolTip().toStdString(),
              "Orvalen: Paused by you\nChoose Resume Recording to record again");

    QSystemTrayIcon* icon = view->trayIcon();
    host->appear();
    EXPECT_EQ(view->trayIcon(), icon) << "one icon, which Qt registers with every new host itself";
    EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace orvalen::platform
