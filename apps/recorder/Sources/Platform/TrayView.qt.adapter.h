// TrayView.qt.adapter.h: the tray menu on the desktop: a QSystemTrayIcon with a QMenu that shows
// what TrayModel presents and reports the chosen items back to it. The menu is built once, top to
// bottom: title, status row, detail row, the three first-question items, "Open Orvalen…",
// "Relaunch Orvalen", "Repair Python Environment", the pause item, the developer section (separator
// and "Debug" submenu with "Reset Onboarding (Debug)" and five statistics rows), a separator,
// "Start at Login" and "Quit Orvalen". A tray host shows the menu on the right button; one that draws
// no menus (swaybar 1.7) asks the item for it, and the view pops it up where the pointer is.
//
// When the desktop runs no tray host the icon cannot be shown (showsTrayIcon() says so): the
// recorder's start-up, once it knows it is the one that runs, logs it and opens the Trust Console as
// its window. The icon is made when a host first appears (each TrayHost says when), and not before:
// Qt decides once, at the first icon, whether its icons are StatusNotifierItems or X11 tray icons.
// Qt main thread only; needs a QApplication.
#pragma once

#include <Platform/TrayHost.port.h>
#include <Status/TrayView.port.h>

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvalen::platform {

class QtTrayView final : public QObject, public status::TrayView {
    Q_OBJECT
public:
    // `actions` outlives the view. `hosts`: the kinds of tray host the desktop may run; the icon is
    // made at once when one of them runs, else when one appears.
    QtTrayView(status::TrayActions& actions, std::optional<QImage> applicationIcon,
               std::vector<std::unique_ptr<TrayHost>> hosts);
    ~QtTrayView() override;

    void show(const status::TrayPresentation& presentation) override;
    void showStatistics(const status::TrayStatisticsRows& rows) override;
    void showStartAtLogin(bool checked) override;

    QMenu& menu() { return *menu_; }
    // The icon as last painted.
    const QImage& iconImage() const { return iconImage_; }
    bool trayShown() const { return trayIcon_ != nullptr; }
    bool showsTrayIcon() const override { return trayShown(); }
    // The tray's icon, or null without a tray (tests click it through its activated signal).
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }

    // Shows the menu where the pointer is, as a host without menus of its own asks it to.
    void popUpMenu();

private:
    // Makes the tray icon, once; a host that appears later is told of it by Qt itself.
    void makeTrayIcon();
    QAction* addItem(const QString& title, status::TrayMenuItem item);
    QAction* addRow(QMenu& menu, const QString& title);
    void paintIcon(status::TrayBadge badge);
    // The menu's smallest and largest sizes are its entries' size while the view has popped it up.
    void holdMenuAtItsSize();
    void keepHeldMenuSizeCurrent();
    void releaseMenuSize();

    status::TrayActions& actions_;
    std::optional<QImage> applicationIcon_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;  // absent without a system tray
    QImage iconImage_;
    QString tooltip_ = QStringLiteral("Orvalen");
    std::optional<status::TrayBadge> paintedBadge_;
    bool menuSizeHeld_ = false;
    QAction* title_ = nullptr;
    QAction* statusRow_ = nullptr;
    QAction* detailRow_ = nullptr;
    QAction* askFirstQuestion_ = nullptr;
    QAction* skipFirstQuestion_ = nullptr;
    QAction* agentMemory_ = nullptr;
    QAction* openWindow_ = nullptr;
    QAction* askForAccess_ = nullptr;
    QAction* chooseMonitors_ = nullptr;
    QAction* relaunch_ = nullptr;
    QAction* repairPython_ = nullptr;
    QAction* pauseResume_ = nullptr;
    QAction* debugSeparator_ = nullptr;
    QAction* debugMenuItem_ = nullptr;
    QAction* resetOnboarding_ = nullptr;
    QAction* statsDisplays_ = nullptr;
    QAction* statsFrames_ = nullptr;
    QAction* statsResources_ = nullptr;
    QAction* statsPython_ = nullptr;
    QAction* statsCLISync_ = nullptr;
    QAction* startAtLogin_ = nullptr;
    std::vector<std::unique_ptr<TrayHost>> hosts_;  // last: gone before what their callbacks use
};

}  // namespace orvalen::platform
