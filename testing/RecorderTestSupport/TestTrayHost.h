// TestTrayHost.h: a desktop's tray host as a test plays it on a private bus
// (testing::PrivateDBusDaemon): it owns org.kde.StatusNotifierWatcher, says a host (the panel that
// draws the icons) is registered, and keeps the StatusNotifierItems that register with it, as KDE's
// panel, waybar or GNOME's AppIndicator extension do. It draws nothing: the test reads an item's
// properties and its menu (com.canonical.dbusmenu) and clicks its entries over the bus, as a panel
// does when the user clicks, and can drop an item that still lives, as a faulty host does.
//
// The watcher runs on a thread of its own, so a program under test that asks it while starting is
// answered whatever the test's thread is doing. Every method may be called from any thread.
#pragma once

#include "PrivateBusConnection.h"
#include "ServedDBusObject.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QDBusMessage;
class QThread;

namespace orvalen::testing {

class TestTrayHost {
public:
    // One registered item: the bus name to call and the object path of its item.
    struct Item {
        QString service;
        QString path;
    };
    // One entry of an item's menu as com.canonical.dbusmenu lays it out.
    struct MenuEntry {
        int id = 0;
        QString label;  // empty for a separator
        bool visible = true;
        bool enabled = true;
    };

    // Connects to the bus at `busAddress` and takes the watcher's name. Throws std::runtime_error
    // when it cannot connect or the name is taken.
    explicit TestTrayHost(const std::string& busAddress);
    ~TestTrayHost();
    TestTrayHost(const TestTrayHost&) = delete;
    TestTrayHost& operator=(const TestTrayHost&) = delete;

    std::vector<Item> items() const;
    // Forgets `item` and says so (StatusNotifierItemUnregistered, naming it as "service/path"), as
    // swaybar 1.7 does with a live item whose bus name starts with that of a program that left.
    void dropItem(const Item& item);

    // Calls from the test's thread, on a connection of the host's own (blocking; no event loop
    // needed). Throw std::runtime_error naming the call when the item does not answer.
    QVariant itemProperty(const Item& item, const QString& name);
    // The menu's entries, depth first (a submenu's entries follow its own), after telling the item
    // its menu is about to show, as a panel does.
    std::vector<MenuEntry> menu(const Item& item);
    // The user chose the entry `id`.
    void click(const Item& item, int id);
    // What a panel that draws no menus of its own does on a click on the icon (swaybar 1.7): asks the
    // item to show its menu, "ContextMenu" (the right button) or "SecondaryActivate" (the middle
    // one), at the click's place on the screen.
    void askForMenu(const Item& item, const QString& method, int xPx, int yPx);

    // The first entry of `menu` with the label `label`, or none.
    static std::optional<MenuEntry> entryLabelled(const std::vector<MenuEntry>& menu, const QString& label);

private:
    // Called on the watcher's thread.
    void answer(const QDBusMessage& call);
    QDBusMessage callItem(const Item& item, const QString& path, const QString& interface,
                          const QString& method, const QVariantList& arguments);

    PrivateBusConnection bus_;     // the watcher's
    PrivateBusConnection caller_;  // the panel's calls to the items
    std::unique_ptr<QThread> thread_;
    ServedDBusObject* watcher_ = nullptr;  // lives on thread_, deleted there

    mutable std::mutex mutex_;
    std::vector<Item> items_;  // guarded by mutex_
};

}  // namespace orvalen::testing
