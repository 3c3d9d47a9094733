// TrayView.qt.adapter.cpp: the items keep their QAction for the view's life; show() only sets
// titles, visibility and enabled states, so an open menu updates in place.
#include <Platform/TrayView.qt.adapter.h>

#include <Platform/ContrastRatio.h>
#include <Platform/StatusIconImage.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPolygonF>
#include <QSystemTrayIcon>

#include <string>
#include <utility>

namespace orvalen::platform {

namespace {

using status::TrayMenuItem;

constexpr int kIconPixelsPerPoint = 2;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

void apply(QAction& action, const status::MenuItemLook& look) {
    action.setText(qt(look.title));
    action.setVisible(look.visible);
    action.setEnabled(look.enabled);
}

// The pause and play symbols the titles start with are missing from many desktop fonts, which draw
// an empty box instead: the menu shows them as an icon it paints, and the title without them.
QIcon trayPauseResumeSymbol(bool pause) {
    constexpr int kSidePx = 32;
    QPixmap pixmap(kSidePx, kSidePx);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QApplication::palette().color(QPalette::WindowText));
    if (pause) {
        painter.drawRoundedRect(QRectF(8, 6, 6, 20), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(18, 6, 6, 20), 1.5, 1.5);
    } else {
        painter.drawPolygon(QPolygonF({QPointF(9, 6), QPointF(25, 16), QPointF(9, 26)}));
    }
    painter.end();
    return QIcon(pixmap);
}

// The title, status and detail rows are disabled actions, the one kind of line every tray host's
// menu shows without an action behind it, and Qt draws them in the desktop's disabled grey, which
// reads at 1.9:1 on a light menu. They get the quietest shade of the menu's text that still reads at
// 4.5:1 on its ground (Fusion paints a menu on Base, other styles on Window). An item disabled for
// the moment (the pause item while starting) is drawn so too: quiet, and readable.
void makeQuietRowsReadable(QMenu& menu) {
    QPalette palette = menu.palette();
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    QColor quiet = quietestReadableShade(text, palette.color(QPalette::Active, QPalette::Base));
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    if (contrastRatio(quiet, window) < kReadableContrast) {
        quiet = quietestReadableShade(text, window);
    }
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, quiet);
    }
    // Styles that emboss disabled text draw its shadow in Light: none here.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    menu.setPalette(palette);
}

void applyPauseResume(QAction& action, const status::MenuItemLook& look) {
    apply(action, look);
    for (const auto& [prefix, pause] :
         {std::pair{std::string("\u23F8  "), true}, std::pair{std::string("\u25B6  "), false}}) {
        if (look.title.rfind(prefix, 0) == 0) {
            action.setText(qt(look.title.substr(prefix.size())));
            action.setIcon(trayPauseResumeSymbol(pause));
            action.setIconVisibleInMenu(true);
            return;
        }
    }
    action.setIcon(QIcon());
}

}  // namespace

QtTrayView::QtTrayView(status::TrayActions& actions, std::optional<QImage> applicationIcon,
                       std::vector<std::unique_ptr<TrayHost>> hosts)
    : actions_(actions),
      applicationIcon_(std::move(applicationIcon)),
      menu_(std::make_unique<QMenu>()),
      hosts_(std::move(hosts)) {
    const status::TrayStatisticsRows rows;
    title_ = addRow(*menu_, "Orvalen");
    statusRow_ = addRow(*menu_, "");
    detailRow_ = addRow(*menu_, "");
    askFirstQuestion_ = addItem("Ask first question\u2026", TrayMenuItem::askFirstQuestion);
    skipFirstQuestion_ = addItem("Skip First-Run Page", TrayMenuItem::skipFirstQuestion);
    agentMemory_ = addItem("Agent Memory\u2026", TrayMenuItem::agentMemory);
    openWindow_ = addItem("Open Orvalen\u2026", TrayMenuItem::openWindow);
    askForAccess_ = addItem("Grant Screen Capture Access\u2026", TrayMenuItem::askForAccess);
    chooseMonitors_ = addItem("Choose Monitors to Record\u2026", TrayMenuItem::chooseMonitors);
    relaunch_ = addItem("Relaunch Orvalen", TrayMenuItem::relaunch);
    repairPython_ = addItem("Repair Python Environment", TrayMenuItem::repairPython);
    pauseResume_ = addItem(qt(std::string(status::kPauseRecordingTitle)), TrayMenuItem::pauseResume);
    debugSeparator_ = menu_->addSeparator();
    QMenu* debug = menu_->addMenu("Debug");
    debugMenuItem_ = debug->menuAction();
    resetOnboarding_ = debug->addAction("Reset Onboarding (Debug)");
    connect(resetOnboarding_, &QAction::triggered, this,
            [this] { actions_.choose(TrayMenuItem::resetOnboarding); });
    debug->addSeparator();
    statsDisplays_ = addRow(*debug, qt(rows.displays));
    statsFrames_ = addRow(*debug, qt(rows.frames));
    statsResources_ = addRow(*debug, qt(rows.resources));
    statsPython_ = addRow(*debug, qt(rows.python));
    statsCLISync_ = addRow(*debug, qt(rows.cliSync));
    menu_->addSeparator();
    startAtLogin_ = addItem("Start at Login", TrayMenuItem::startAtLogin);
    startAtLogin_->setCheckable(true);
    addItem("Quit Orvalen", TrayMenuItem::quit);
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { actions_.menuWillOpen(); });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] { releaseMenuSize(); });
    makeQuietRowsReadable(*menu_);
    makeQuietRowsReadable(*debug);
    // The state the menu starts in, until the model's first presentation: the icon has it before a
    // tray is asked to show it.
    paintIcon(status::TrayPresentation{}.badge);

    bool hostRuns = false;
    for (const std::unique_ptr<TrayHost>& host : hosts_) {
        hostRuns = host->present() || hostRuns;  // each asked: each then follows the host it found
        host->setOnAppeared([this] {
            if (!trayIcon_) {
                makeTrayIcon();
                actions_.trayIconShown();
            }
        });
    }
    if (hostRuns) {
        makeTrayIcon();
    }
    // Without a tray the recorder says so and opens the window once it knows it is the one that runs:
    // a second launch that hands over leaves without a window, and without a word of either.
}

QtTrayView::~QtTrayView() = default;

void QtTrayView::makeTrayIcon() {
    if (trayIcon_) {
        return;
    }
    trayIcon_ = std::make_unique<QSystemTrayIcon>();
    trayIcon_->setIcon(QIcon(QPixmap::fromImage(iconImage_)));
    trayIcon_->setContextMenu(menu_.get());
    trayIcon_->setToolTip(tooltip_);
    // A left click (or a double click, where the tray host sends only that) opens the window; the
    // menu stays on the right button. A host that draws no menus of its own (swaybar 1.7) asks the
    // item to show it (ContextMenu on the right button, SecondaryActivate on the middle one), which Qt
    // passes on as these two reasons: the menu opens where the pointer is.
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    actions_.choose(TrayMenuItem::openWindow);
                } else if (reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::MiddleClick) {
                    popUpMenu();
                }
            });
    trayIcon_->show();
}

void QtTrayView::popUpMenu() {
    // An X11 tray (XEmbed) has opened it already, for its right button.
    if (!menu_->isVisible()) {
        holdMenuAtItsSize();
        menu_->popup(QCursor::pos());
    }
}

// Without the pointer event of a click on a window of the recorder's, Qt on Wayland cannot open the
// menu as a popup of that window, and opens it as a window of its own, with the window that has the
// focus for its parent. None has it while the person works in another program, nor in the moment
// after the recorder opened its window and before the compositor's word of the focus has reached
// Qt: a tiling compositor (sway) then lays the parentless menu out as a tile of the screen. A window
// whose smallest and largest sizes are the same is floated at that size, parent or not.
void QtTrayView::holdMenuAtItsSize() {
    menu_->setFixedSize(menu_->sizeHint());
    menuSizeHeld_ = true;
}

void QtTrayView::keepHeldMenuSizeCurrent() {
    if (menuSizeHeld_) {
        holdMenuAtItsSize();  // the entries just changed, in an open menu
    }
}

void QtTrayView::releaseMenuSize() {
    if (menuSizeHeld_) {
        menu_->setMinimumSize(0, 0);
        menu_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        menuSizeHeld_ = false;
    }
}

QAction* QtTrayView::addItem(const QString& title, TrayMenuItem item) {
    QAction* action = menu_->addAction(title);
    connect(action, &QAction::triggered, this, [this, item] { actions_.choose(item); });
    return action;
}

QAction* QtTrayView::addRow(QMenu& menu, const QString& title) {
    QAction* row = menu.addAction(title);
    row->setEnabled(false);
    return row;
}

void QtTrayView::show(const status::TrayPresentation& look) {
    title_->setText(qt(look.title));
    statusRow_->setText(qt(look.statusRow));
    debugSeparator_->setVisible(look.debugSectionVisible);
    debugMenuItem_->setVisible(look.debugSectionVisible);
    resetOnboarding_->setVisible(look.debugSectionVisible);
    detailRow_->setText(qt(look.detailRow.value_or("")));
    detailRow_->setVisible(look.detailRow.has_value());
    apply(*askForAccess_, look.askForAccess);
    apply(*chooseMonitors_, look.chooseMonitors);
    apply(*relaunch_, look.relaunch);
    apply(*repairPython_, look.repairPython);
    apply(*askFirstQuestion_, look.askFirstQuestion);
    apply(*skipFirstQuestion_, look.skipFirstQuestion);
    apply(*agentMemory_, look.agentMemory);
    apply(*openWindow_, look.openWindow);
    applyPauseResume(*pauseResume_, look.pauseResume);
    keepHeldMenuSizeCurrent();

    tooltip_ = qt(look.tooltip);
    if (trayIcon_) {
        trayIcon_->setToolTip(tooltip_);
    }
    if (paintedBadge_ != look.badge) {
        paintIcon(look.badge);
    }
}

void QtTrayView::paintIcon(status::TrayBadge badge) {
    paintedBadge_ = badge;
    iconImage_ = paintStatusIcon(applicationIcon_, badge, kIconPixelsPerPoint);
    if (trayIcon_) {
        trayIcon_->setIcon(QIcon(QPixmap::fromImage(iconImage_)));
    }
}

void QtTrayView::showStatistics(const status::TrayStatisticsRows& rows) {
    statsDisplays_->setText(qt(rows.displays));
    statsFrames_->setText(qt(rows.frames));
    statsResources_->setText(qt(rows.resources));
    statsPython_->setText(qt(rows.python));
    statsCLISync_->setText(qt(rows.cliSync));
}

void QtTrayView::showStartAtLogin(bool checked) {
    startAtLogin_->setChecked(checked);
    keepHeldMenuSizeCurrent();
}

}  // namespace orvalen::platform
