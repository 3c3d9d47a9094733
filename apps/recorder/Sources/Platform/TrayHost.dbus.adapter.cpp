// TrayHost.dbus.adapter.cpp: the watcher's name, its host, and the items it drops.
#include <Platform/TrayHost.dbus.adapter.h>

#include <Foundation/Log.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace orvalen::platform {

namespace {

const QString kStatusNotifierWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kStatusNotifierWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kStatusNotifierPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatusNotifierHostRegisteredProperty = QStringLiteral("IsStatusNotifierHostRegistered");
// Where an item registered by its bus name alone lives, and where Qt's item lives.
const QString kStatusNotifierItemPath = QStringLiteral("/StatusNotifierItem");

std::string trayText(const QString& value) {
    return value.toStdString();
}

QDBusMessage hostRegisteredQuestion(const QString& owner) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        owner, kStatusNotifierWatcherPath, kStatusNotifierPropertiesInterface, QStringLiteral("Get"));
    get.setArguments({kStatusNotifierWatcherService, kStatusNotifierHostRegisteredProperty});
    return get;
}

bool saysHostRegistered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant().toBool();
}

// Runs `answered` with the reply to `call` once it comes, on the main thread.
void whenAnswered(QDBusConnection& bus, const QDBusMessage& call, QObject* context,
                  std::function<void(const QDBusMessage&)> answered) {
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         answered(finished->reply());
                     });
}

}  // namespace

StatusNotifierTrayHost::StatusNotifierTrayHost(QDBusConnection sessionBus, QObject* parent)
    : QObject(parent),
      bus_(std::move(sessionBus)),
      watcher_(new QDBusServiceWatcher(kStatusNotifierWatcherService, bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this)) {
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                watcherOwnerChanged(oldOwner, newOwner);
            });
    // Signals from whichever program owns the watcher's name at the time.
    bus_.connect(kStatusNotifierWatcherService, kStatusNotifierWatcherPath, kStatusNotifierWatcherService,
                 QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
    bus_.connect(kStatusNotifierWatcherService, kStatusNotifierWatcherPath, kStatusNotifierWatcherService,
                 QStringLiteral("StatusNotifierItemUnregistered"), this, SLOT(onItemUnregistered(QString)));
}

StatusNotifierTrayHost::~StatusNotifierTrayHost() {
    bus_.disconnect(kStatusNotifierWatcherService, kStatusNotifierWatcherPath, kStatusNotifierWatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
    bus_.disconnect(kStatusNotifierWatcherService, kStatusNotifierWatcherPath, kStatusNotifierWatcherService,
                    QStringLiteral("StatusNotifierItemUnregistered"), this,
                    SLOT(onItemUnregistered(QString)));
}

bool StatusNotifierTrayHost::present() {
    QDBusConnectionInterface* daemon = bus_.interface();
    if (daemon == nullptr) {
        return false;
    }
    const QDBusReply<QString> owner = daemon->serviceOwner(kStatusNotifierWatcherService);
    if (!owner.isValid() || owner.value().isEmpty()) {
        return false;
    }
    owner_ = owner.value();
    const QDBusMessage reply =
        bus_.call(hostRegisteredQuestion(owner_), QDBus::Block, static_cast<int>(kPresenceTimeout.count()));
    if (!saysHostRegistered(reply)) {
        return false;
    }
    announcedOwner_ = owner_;  // running already: no appearance to announce
    return true;
}

void StatusNotifierTrayHost::watcherOwnerChanged(const QString& oldOwner, const QString& newOwner) {
    if (!oldOwner.isEmpty() && oldOwner == announcedOwner_) {
        announcedOwner_.clear();
        if (newOwner.isEmpty()) {
            log("[MenuBarController] The tray host left (" + trayText(kStatusNotifierWatcherService) +
                " has no owner now): the icon comes back when a host appears");
        }
    }
    owner_ = newOwner;
    if (!newOwner.isEmpty()) {
        askForHost(newOwner);
    }
}

void StatusNotifierTrayHost::askForHost(const QString& owner) {
    whenAnswered(bus_, hostRegisteredQuestion(owner), this, [this, owner](const QDBusMessage& reply) {
        // A host that registers later says so with StatusNotifierHostRegistered.
        if (saysHostRegistered(reply)) {
            announce(owner);
        }
    });
}

void StatusNotifierTrayHost::onHostRegistered() {
    if (!owner_.isEmpty()) {
        announce(owner_);
    }
}

void StatusNotifierTrayHost::announce(const QString& owner) {
    if (owner != owner_ || owner == announcedOwner_) {
        return;  // gone meanwhile, or told already
    }
    announcedOwner_ = owner;
    log("[MenuBarController] A tray host appeared (" + trayText(kStatusNotifierWatcherService) + ", " +
        trayText(owner) + "): the icon registers with it");
    if (appeared_) {
        const std::function<void()> appeared = appeared_;  // a copy: the callee may replace it
        appeared();
    }
}

void StatusNotifierTrayHost::onItemUnregistered(const QString& item) {
    // An item is named "<bus name><object path>", or by its bus name alone.
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? kStatusNotifierItemPath : item.mid(slash);
    // Only an item at the protocol's path can be registered again by its bus name.
    if (service.isEmpty() || path != kStatusNotifierItemPath) {
        return;
    }
    QDBusMessage whose = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    whose.setArguments({service});
    whenAnswered(bus_, whose, this, [this, item, service](const QDBusMessage& reply) {
        // An error: the name has no owner, the item has gone for good (this recorder's at its quit).
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().at(0).toUInt() == static_cast<uint>(::getpid())) {
            registerAgain(item, service);
        }
    });
}

void StatusNotifierTrayHost::registerAgain(const QString& item, const QString& service) {
    log("[MenuBarController] The tray host dropped Orvalen's icon while it runs (" + trayText(item) +
        "): registering it again");
    QDBusMessage registration = QDBusMessage::createMethodCall(
        kStatusNotifierWatcherService, kStatusNotifierWatcherPath, kStatusNotifierWatcherService,
        QStringLiteral("RegisterStatusNotifierItem"));
    registration.setArguments({service});
    whenAnswered(bus_, registration, this, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            log("[MenuBarController] Registering the icon again failed: " + trayText(reply.errorName()) +
                ": " + trayText(reply.errorMessage()));
        }
    });
}

}  // namespace orvalen::platform
