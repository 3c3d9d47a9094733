#include "RecorderApplication.qt.adapter.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <system_error>

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace orvalen::app {

namespace {

sigset_t terminationSignals() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);  // the terminal it runs in was closed
    sigaddset(&mask, kReopenSignal);
    return mask;
}

pthread_t mainThread;

// Runs in a thread that does not block the signal (one a library started before main()): hands it
// on to the main thread, where it stays pending for the signal descriptor. pthread_kill is
// async-signal-safe.
void forwardToMainThread(int signalNumber) {
    pthread_kill(mainThread, signalNumber);
}

}  // namespace

void blockTerminationSignals() {
    mainThread = pthread_self();
    const sigset_t mask = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    struct sigaction forward {};
    forward.sa_handler = forwardToMainThread;
    forward.sa_mask = mask;
    forward.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGINT, &forward, nullptr);
    sigaction(SIGHUP, &forward, nullptr);
    sigaction(kReopenSignal, &forward, nullptr);
}

QtRecorderApplication::QtRecorderApplication() = default;

QtRecorderApplication::~QtRecorderApplication() {
    notifier_.reset();
    if (signalDescriptor_ >= 0) {
        ::close(signalDescriptor_);
    }
}

void QtRecorderApplication::terminate() {
    // Queued: the caller's own work on the main thread ends first, as a terminate request would.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status = exitStatus_] { QCoreApplication::exit(status); },
        Qt::QueuedConnection);
}

void QtRecorderApplication::quitWithNotice(const std::string& title, const std::string& message,
                                           const std::string& advice) {
    exitStatus_ = 1;
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(title),
                                QString::fromStdString(message), QMessageBox::NoButton);
    box->setInformativeText(QString::fromStdString(advice));
    box->addButton(QStringLiteral("Quit Orvalen"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, [this] { terminate(); });
    box->open();
}

void QtRecorderApplication::watchTerminationSignals(std::function<void(int signalNumber)> onSignal) {
    onSignal_ = std::move(onSignal);
    if (signalDescriptor_ >= 0) {
        return;
    }
    const sigset_t mask = terminationSignals();
    signalDescriptor_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalDescriptor_ < 0) {
        throw std::system_error(errno, std::generic_category(), "signalfd");
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalDescriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readSignals(); });
}

void QtRecorderApplication::readSignals() {
    signalfd_siginfo info{};
    while (::read(signalDescriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (onSignal_) {
            onSignal_(static_cast<int>(info.ssi_signo));
        }
    }
}

}  // namespace orvalen::app
