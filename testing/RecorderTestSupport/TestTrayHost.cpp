#include "TestTrayHost.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>

namespace orvalen::testing {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kTrayPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
constexpr int kCallTimeoutMs = 5000;

const QString kWatcherIntrospection = QStringLiteral(
    "<interface name=\"org.kde.StatusNotifierWatcher\">"
    "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/></method>"
    "<method name=\"RegisterStatusNotifierHost\"><arg type=\"s\" direction=\"in\"/></method>"
    "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
    "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
    "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
    "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
    "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
    "<signal name=\"StatusNotifierHostRegistered\"/>"
    "</interface>");

std::atomic<int> trayHostCounter{0};

// A dbusmenu layout node: (id, properties, children as variants of nodes).
void collectEntries(const QDBusArgument& node, std::vector<TestTrayHost::MenuEntry>& entries, bool isRoot) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    if (!isRoot) {
        entries.push_back({id, properties.value(QStringLiteral("label")).toString(),
                           properties.value(QStringLiteral("visible"), true).toBool(),
                           properties.value(QStringLiteral("enabled"), true).toBool()});
    }
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        collectEntries(child.variant().value<QDBusArgument>(), entries, false);
    }
    node.endArray();
    node.endStructure();
}

}  // namespace

TestTrayHost::TestTrayHost(const std::string& busAddress)
    : bus_(busAddress, QStringLiteral("test-tray-host-%1").arg(trayHostCounter.fetch_add(1))),
      caller_(busAddress, QStringLiteral("test-tray-panel-%1").arg(trayHostCounter.fetch_add(1))),
      thread_(std::make_unique<QThread>()) {
    QDBusConnection& connection = bus_.connection();
    if (!connection.isConnected() || !caller_.connection().isConnected()) {
        throw std::runtime_error("test tray host: cannot connect to " + busAddress);
    }
    thread_->start();
    watcher_ =
        new ServedDBusObject(QStringList{kWatcherService, kTrayPropertiesInterface}, kWatcherIntrospection,
                             [this](const QDBusMessage& call) { answer(call); });
    watcher_->moveToThread(thread_.get());
    if (!connection.registerVirtualObject(kWatcherPath, watcher_) ||
        !connection.registerService(kWatcherService)) {
        connection.unregisterObject(kWatcherPath);
        thread_->quit();
        thread_->wait();
        delete watcher_;
        throw std::runtime_error("test tray host: cannot take the name org.kde.StatusNotifierWatcher");
    }
}

TestTrayHost::~TestTrayHost() {
    bus_.connection().unregisterService(kWatcherService);
    bus_.connection().unregisterObject(kWatcherPath);
    thread_->quit();
    thread_->wait();
    delete watcher_;  // its thread has ended: no call can be inside it now
}

std::vector<TestTrayHost::Item> TestTrayHost::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void TestTrayHost::dropItem(const Item& item) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(
            items_, [&](const Item& kept) { return kept.service == item.service && kept.path == item.path; });
    }
    QDBusMessage dropped = QDBusMessage::createSignal(kWatcherPath, kWatcherService,
                                                      QStringLiteral("StatusNotifierItemUnregistered"));
    dropped.setArguments({item.service + item.path});
    bus_.connection().send(dropped);
}

void TestTrayHost::answer(const QDBusMessage& call) {
    const QList<QVariant> arguments = call.arguments();
    if (call.interface() == kWatcherService &&
        call.member() == QStringLiteral("RegisterStatusNotifierItem") && arguments.size() == 1) {
        // The protocol's form is a bus name (its item at /StatusNotifierItem); some items send
        // their object path instead, meaning the caller's own name.
        const QString named = arguments[0].toString();
        {
            std::lock_guard lock(mutex_);
            items_.push_back(named.startsWith(QLatin1Char('/'))
                                 ? Item{call.service(), named}
                                 : Item{named, QStringLiteral("/StatusNotifierItem")});
        }
        bus_.connection().send(call.createReply());
        return;
    }
    if (call.interface() == kWatcherService &&
        call.member() == QStringLiteral("RegisterStatusNotifierHost")) {
        bus_.connection().send(call.createReply());
        return;
    }
    if (call.interface() == kTrayPropertiesInterface) {
        std::lock_guard lock(mutex_);
        QStringList registered;
        for (const Item& item : items_) {
            registered << item.service + item.path;
        }
        answerPropertiesCall(bus_.connection(), call, kWatcherService,
                             {{QStringLiteral("RegisteredStatusNotifierItems"), registered},
                              {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                              {QStringLiteral("ProtocolVersion"), 0}});
        return;
    }
    bus_.connection().send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("not played by the test")));
}

QDBusMessage TestTrayHost::callItem(const Item& item, const QString& path, const QString& interface,
                                    const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, path, interface, method);
    call.setArguments(arguments);
    QDBusMessage reply = caller_.connection().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error("test tray host: " + method.toStdString() + " on " +
                                 item.service.toStdString() + path.toStdString() +
                                 " failed: " + reply.errorMessage().toStdString());
    }
    return reply;
}

QVariant TestTrayHost::itemProperty(const Item& item, const QString& name) {
    const QDBusMessage reply =
        callItem(item, item.path, kTrayPropertiesInterface, QStringLiteral("Get"), {kItemInterface, name});
    return qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant();
}

std::vector<TestTrayHost::MenuEntry> TestTrayHost::menu(const Item& item) {
    const QString menuPath = qdbus_cast<QDBusObjectPath>(itemProperty(item, QStringLiteral("Menu"))).path();
    callItem(item, menuPath, kMenuInterface, QStringLiteral("AboutToShow"), {0});
    const QDBusMessage reply = callItem(item, menuPath, kMenuInterface, QStringLiteral("GetLayout"),
                                        {0, -1, QStringList{"label", "visible", "enabled"}});
    std::vector<MenuEntry> entries;
    collectEntries(reply.arguments().at(1).value<QDBusArgument>(), entries, true);
    return entries;
}

void TestTrayHost::click(const Item& item, int id) {
    const QString menuPath = qdbus_cast<QDBusObjectPath>(itemProperty(item, QStringLiteral("Menu"))).path();
    callItem(item, menuPath, kMenuInterface, QStringLiteral("Event"),
             {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
}

void TestTrayHost::askForMenu(const Item& item, const QString& method, int xPx, int yPx) {
    callItem(item, item.path, kItemInterface, method, {xPx, yPx});
}

std::optional<TestTrayHost::MenuEntry> TestTrayHost::entryLabelled(const std::vector<MenuEntry>& menu,
                                                                   const QString& label) {
    const auto found =
        std::find_if(menu.begin(), menu.end(), [&](const MenuEntry& entry) { return entry.label == label; });
    return found == menu.end() ? std::nullopt : std::optional(*found);
}

}  // namespace orvalen::testing
