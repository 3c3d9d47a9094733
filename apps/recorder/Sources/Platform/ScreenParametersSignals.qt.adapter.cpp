// ScreenParametersSignals.qt.adapter.cpp: QGuiApplication's screen signals, gathered into bursts.
#include "ScreenParametersSignals.qt.adapter.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvalen::platform {

QtScreenParametersSignals::QtScreenParametersSignals(QObject* parent) : QObject(parent), quiet_(this) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(kBurstQuiet);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (handler_) {
            handler_();
        }
    });
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        noticeChange();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { noticeChange(); });
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
}

void QtScreenParametersSignals::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { noticeChange(); });
}

void QtScreenParametersSignals::noticeChange() {
    if (handler_) {
        quiet_.start();
    }
}

void QtScreenParametersSignals::setHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
    if (!handler_) {
        quiet_.stop();
    }
}

}  // namespace orvalen::platform
