// ScreenCastPortal.cpp: the four steps of a screen cast handshake, each a method call answered by a
// Request.Response signal, on a thread with its own event loop.
#include "ScreenCastPortal.h"

#include <CaptureWayland/ScreenCastPortalSignals.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <future>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::platform {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kInvalidArgument = QStringLiteral("org.freedesktop.portal.Error.InvalidArgument");
const QString kPermissionStoreService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kPermissionStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");

constexpr uint kSourceMonitor = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;

struct StepFailure {
    PortalHandshake result;
};

// A stream's "position" or "size": a structure of two integers inside a variant.
std::pair<int, int> readPair(const QVariant& value) {
    int first = 0;
    int second = 0;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginStructure();
        argument >> first >> second;
        argument.endStructure();
    }
    return {first, second};
}

std::vector<PortalStream> readStreams(const QVariant& value) {
    std::vector<PortalStream> streams;
    if (!value.canConvert<QDBusArgument>()) {
        return streams;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.pipeWireNode >> properties;
        argument.endStructure();
        if (properties.contains(QStringLiteral("id"))) {
            stream.id = properties.value(QStringLiteral("id")).toString().toStdString();
        }
        std::tie(stream.xPx, stream.yPx) = readPair(properties.value(QStringLiteral("position")));
        std::tie(stream.widthPx, stream.heightPx) = readPair(properties.value(QStringLiteral("size")));
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

}  // namespace

class ScreenCastPortal::Worker {
public:
    explicit Worker(QDBusConnection bus) : bus_(std::move(bus)) {
        thread_.setObjectName(QStringLiteral("ScreenCastPortal"));
        context_.moveToThread(&thread_);
        thread_.start();
        runAndWait([this] {
            signals_ = std::make_unique<ScreenCastPortalSignals>();
            signals_->onSessionClosed = [this](const QString& path) {
                // A session that a handshake opens in its place ends with that handshake.
                if (path != sessionPath_) {
                    return;
                }
                sessionPath_.clear();
                if (onSessionClosed_) {
                    onSessionClosed_();
                }
            };
            signals_->onBackEndAppeared = [this] {
                if (onBackEndAppeared_) {
                    onBackEndAppeared_();
                }
            };
            bus_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                         signals_.get(), SLOT(onNameOwnerChanged(QString, QString, QString)));
        });
    }
    ~Worker() {
        runAndWait([this] {
            closeSession(sessionPath_);
            signals_.reset();
        });
        thread_.quit();
        thread_.wait();
    }

    void post(std::function<void()> work) {
        QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
    }
    void runAndWait(const std::function<void()>& work) {
        if (QThread::currentThread() == &thread_) {
            work();
            return;
        }
        std::promise<void> finished;
        post([&work, &finished] {
            work();
            finished.set_value();
        });
        finished.get_future().wait();
    }

    // Opens a new session; the running one is closed first, or with keepRunning only once the new
    // one has started (a failed handshake leaves it as it was).
    PortalHandshake handshake(const std::optional<std::string>& restoreToken,
                              std::chrono::milliseconds deadline, bool keepRunning) {
        if (!keepRunning) {
            closeSession(sessionPath_);
        }
        const QDeadlineTimer timer(deadline.count());
        try {
            PortalHandshake result = runHandshake(restoreToken, timer);
            closeSession(sessionPath_);
            sessionPath_ = std::exchange(openingPath_, QString());
            return result;
        } catch (const StepFailure& failure) {
            closeSession(openingPath_);
            return failure.result;
        }
    }

    void closeSession(QString& path) {
        if (path.isEmpty()) {
            return;
        }
        bus_.disconnect(kPortalService, path, kSessionInterface, QStringLiteral("Closed"), signals_.get(),
                        SLOT(onClosed(QVariantMap, QDBusMessage)));
        QDBusMessage close =
            QDBusMessage::createMethodCall(kPortalService, path, kSessionInterface, QStringLiteral("Close"));
        bus_.call(close, QDBus::Block, 2000);
        path.clear();
    }
    void closeRunningSession() { closeSession(sessionPath_); }

    void runAfter(std::chrono::milliseconds delay, std::function<void()> work) {
        post([this, delay, work = std::move(work)] { QTimer::singleShot(delay, &context_, work); });
    }

    std::optional<std::int64_t> ownerProcess(const QString& busName) {
        QDBusConnectionInterface* bus = bus_.interface();
        if (bus == nullptr) {
            return std::nullopt;
        }
        const QDBusReply<uint> process = bus->servicePid(busName);
        if (!process.isValid() || process.value() == 0) {
            return std::nullopt;  // no owner (or a bus that will not say)
        }
        return static_cast<std::int64_t>(process.value());
    }

    bool activatable(const QString& busName) {
        QDBusConnectionInterface* bus = bus_.interface();
        if (bus == nullptr) {
            return false;
        }
        const QDBusReply<QStringList> names = bus->activatableServiceNames();
        return names.isValid() && names.value().contains(busName);
    }

    std::function<void()> onSessionClosed_;
    std::function<void()> onBackEndAppeared_;

private:
    [[noreturn]] static void fail(const std::string& detail, bool timedOut = false) {
        PortalHandshake result;
        result.detail = detail;
        result.timedOut = timedOut;
        throw StepFailure{result};
    }

    static int remainingMs(const QDeadlineTimer& timer) {
        const qint64 left = timer.remainingTime();
        if (left == 0) {
            fail("the portal did not answer in time", true);
        }
        return static_cast<int>(std::min<qint64>(left, 600'000));
    }

    QVariant property(const QString& name, const QDeadlineTimer& timer) {
        QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kScreenCastInterface << name;
        const QDBusMessage reply = bus_.call(get, QDBus::Block, remainingMs(timer));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            fail("no screen cast portal on the session bus (" + reply.errorMessage().toStdString() + ")");
        }
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QString requestPath(const QString& token) const {
        QString sender = bus_.baseService();
        sender.remove(0, 1);  // the leading ':'
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    // Calls `method` with `arguments` (whose last is the options, given the handle token here) and
    // waits for its Response. Returns the results of response 0.
    QVariantMap request(const QString& method, QVariantList arguments, QVariantMap options,
                        const QDeadlineTimer& timer) {
        const QString token = QStringLiteral("orvalen%1").arg(++requestCounter_);
        options.insert(QStringLiteral("handle_token"), token);
        arguments.append(options);
        QString path = requestPath(token);
        QEventLoop loop;
        signals_->awaitResponse(&loop);
        // Subscribed before the call: the Response may come before the call's reply.
        bus_.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), signals_.get(),
                     SLOT(onResponse(uint, QVariantMap)));
        QDBusMessage call =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCastInterface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus_.call(call, QDBus::Block, remainingMs(timer));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            bus_.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"),
                            signals_.get(), SLOT(onResponse(uint, QVariantMap)));
            PortalHandshake failed;
            failed.detail = method.toStdString() + " failed: " + reply.errorMessage().toStdString();
            // The portal checks the options before it asks its back end: an invalid argument to a
            // request that offers a token is the token.
            failed.tokenRejected =
                reply.errorName() == kInvalidArgument && options.contains(QStringLiteral("restore_token"));
            throw StepFailure{failed};
        }
        const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
        if (handle != path && !handle.isEmpty()) {
            // A portal older than the handle_token convention answers on a path of its own.
            bus_.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"),
                            signals_.get(), SLOT(onResponse(uint, QVariantMap)));
            path = handle;
            bus_.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), signals_.get(),
                         SLOT(onResponse(uint, QVariantMap)));
        }
        if (!signals_->response()) {
            QTimer::singleShot(remainingMs(timer), &loop, &QEventLoop::quit);
            loop.exec();
        }
        bus_.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), signals_.get(),
                        SLOT(onResponse(uint, QVariantMap)));
        signals_->stopWaiting();
        if (!signals_->response()) {
            // Takes the request (and a dialog) away.
            bus_.call(QDBusMessage::createMethodCall(kPortalService, path, kRequestInterface,
                                                     QStringLiteral("Close")),
                      QDBus::Block, 2000);
            fail(method.toStdString() + ": the portal did not answer in time", true);
        }
        const uint response = *signals_->response();
        if (response == 1 || response == 2) {
            PortalHandshake refused;
            refused.outcome = PortalHandshake::Outcome::refused;
            refused.response = response;
            refused.detail = method.toStdString() + (response == 1 ? ": cancelled" : ": refused");
            throw StepFailure{refused};
        }
        if (response != 0) {
            fail(method.toStdString() + ": response " + std::to_string(response));
        }
        return signals_->results();
    }

    PortalHandshake runHandshake(const std::optional<std::string>& restoreToken,
                                 const QDeadlineTimer& timer) {
        PortalHandshake result;
        result.portalVersion = property(QStringLiteral("version"), timer).toUInt();
        const uint cursorModes = property(QStringLiteral("AvailableCursorModes"), timer).toUInt();

        const QVariantMap created = request(
            QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), QStringLiteral("orvalen%1").arg(++requestCounter_)}},
            timer);
        // A string by the portal's documentation; some portals send an object path.
        const QVariant handle = created.value(QStringLiteral("session_handle"));
        openingPath_ = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                           ? handle.value<QDBusObjectPath>().path()
                           : handle.toString();
        if (openingPath_.isEmpty()) {
            fail("CreateSession gave no session");
        }
        bus_.connect(kPortalService, openingPath_, kSessionInterface, QStringLiteral("Closed"),
                     signals_.get(), SLOT(onClosed(QVariantMap, QDBusMessage)));

        QVariantMap selection{{QStringLiteral("types"), kSourceMonitor}, {QStringLiteral("multiple"), true}};
        if ((cursorModes & kCursorHidden) != 0) {
            selection.insert(QStringLiteral("cursor_mode"), kCursorHidden);
        } else if ((cursorModes & kCursorEmbedded) != 0) {
            selection.insert(QStringLiteral("cursor_mode"), kCursorEmbedded);
        }
        if (result.portalVersion >= 4) {
            selection.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
            if (restoreToken) {
                selection.insert(QStringLiteral("restore_token"), QString::fromStdString(*restoreToken));
            }
        }
        const QVariant session = QVariant::fromValue(QDBusObjectPath(openingPath_));
        request(QStringLiteral("SelectSources"), {session}, selection, timer);
        const QVariantMap started = request(QStringLiteral("Start"), {session, QString()}, {}, timer);
        result.streams = readStreams(started.value(QStringLiteral("streams")));
        if (result.streams.empty()) {
            fail("Start gave no stream");
        }
        if (started.contains(QStringLiteral("restore_token"))) {
            result.restoreToken = started.value(QStringLiteral("restore_token")).toString().toStdString();
            if (result.streams.size() == 1) {
                result.streams.front().connector = connectorOfGrant(*result.restoreToken);
            }
        }

        QDBusMessage open = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCastInterface,
                                                           QStringLiteral("OpenPipeWireRemote"));
        open << session << QVariantMap();
        const QDBusMessage reply = bus_.call(open, QDBus::Block, remainingMs(timer));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            fail("OpenPipeWireRemote failed: " + reply.errorMessage().toStdString());
        }
        const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        if (!descriptor.isValid()) {
            fail("OpenPipeWireRemote gave no descriptor");
        }
        result.pipeWireFd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (result.pipeWireFd < 0) {
            fail("cannot keep the PipeWire descriptor");
        }
        result.outcome = PortalHandshake::Outcome::started;
        return result;
    }

    // The connector the wlroots back end kept with a grant: its restore data ("wlroots", 1,
    // {"output_name": <name>}) stands in the permission store under the grant's token.
    std::optional<std::string> connectorOfGrant(const std::string& token) {
        QDBusMessage lookup = QDBusMessage::createMethodCall(
            kPermissionStoreService, kPermissionStorePath, kPermissionStoreService, QStringLiteral("Lookup"));
        lookup << QStringLiteral("screencast") << QString::fromStdString(token);
        const QDBusMessage reply = bus_.call(lookup, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            return std::nullopt;
        }
        const QVariant data = reply.arguments().at(1).value<QDBusVariant>().variant();
        if (!data.canConvert<QDBusArgument>()) {
            return std::nullopt;
        }
        const QDBusArgument restoreData = data.value<QDBusArgument>();
        if (restoreData.currentSignature() != QLatin1String("(suv)")) {
            return std::nullopt;
        }
        QString vendor;
        uint version = 0;
        QDBusVariant values;
        restoreData.beginStructure();
        restoreData >> vendor >> version >> values;
        restoreData.endStructure();
        if (vendor != QLatin1String("wlroots") || !values.variant().canConvert<QDBusArgument>()) {
            return std::nullopt;
        }
        const QVariantMap fields = qdbus_cast<QVariantMap>(values.variant().value<QDBusArgument>());
        const QString name = fields.value(QStringLiteral("output_name")).toString();
        if (name.isEmpty()) {
            return std::nullopt;
        }
        return name.toStdString();
    }

    QDBusConnection bus_;
    QThread thread_;
    QObject context_;                                   // lives on thread_: work posted to it runs there
    std::unique_ptr<ScreenCastPortalSignals> signals_;  // made and destroyed on thread_
    QString sessionPath_;                               // the session whose streams run
    QString openingPath_;                               // the session a handshake opens
    unsigned requestCounter_ = 0;
};

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus) : worker_(std::make_unique<Worker>(std::move(bus))) {}

ScreenCastPortal::~ScreenCastPortal() = default;

void ScreenCastPortal::start(std::optional<std::string> restoreToken, std::chrono::milliseconds deadline,
                             std::function<void(PortalHandshake)> done, Running running) {
    worker_->post([this, token = std::move(restoreToken), deadline, done = std::move(done), running] {
        done(worker_->handshake(token, deadline, running == Running::keptUntilStarted));
    });
}

void ScreenCastPortal::close() {
    worker_->runAndWait([this] { worker_->closeRunningSession(); });
}

void ScreenCastPortal::setOnSessionClosed(std::function<void()> callback) {
    worker_->runAndWait([this, &callback] { worker_->onSessionClosed_ = std::move(callback); });
}

std::optional<std::int64_t> ScreenCastPortal::ownerProcess(const std::string& busName) {
    std::optional<std::int64_t> process;
    worker_->runAndWait(
        [this, &busName, &process] { process = worker_->ownerProcess(QString::fromStdString(busName)); });
    return process;
}

bool ScreenCastPortal::activatable(const std::string& busName) {
    bool activatable = false;
    worker_->runAndWait([this, &busName, &activatable] {
        activatable = worker_->activatable(QString::fromStdString(busName));
    });
    return activatable;
}

void ScreenCastPortal::setOnBackEndAppeared(std::function<void()> callback) {
    worker_->runAndWait([this, &callback] { worker_->onBackEndAppeared_ = std::move(callback); });
}

void ScreenCastPortal::runAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    worker_->runAfter(delay, std::move(work));
}

}  // namespace orvalen::platform
