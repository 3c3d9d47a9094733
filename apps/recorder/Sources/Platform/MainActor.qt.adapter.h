// MainActor.qt.adapter.h: the main actor is the Qt thread. Work posted from any thread runs on the
// event loop of `context`'s thread, in posting order.
#pragma once

#include <Foundation/MainActor.port.h>

#include <QObject>
#include <QPointer>

namespace orvalen::platform {

class QtMainActor final : public MainActor {
public:
    explicit QtMainActor(QObject* context) : context_(context) {}
    void post(std::function<void()> work) override;

private:
    QPointer<QObject> context_;  // work posted after the context is gone is dropped
};

}  // namespace orvalen::platform
