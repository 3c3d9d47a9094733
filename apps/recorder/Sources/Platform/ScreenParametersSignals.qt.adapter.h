// ScreenParametersSignals.qt.adapter.h: display changes as Qt sees them: a screen added or removed,
// or one whose geometry changed. On Wayland, where the recorder has no X server to ask, Qt follows
// the compositor's outputs, and the screen cast says when its monitors changed (noticeChange()). A
// burst of changes is delivered once, kBurstQuiet after its last change.
// Lives on the Qt main thread, which is the main actor.
#pragma once

#include <Capture/ScreenParametersSignals.port.h>

#include <QObject>
#include <QTimer>

#include <chrono>

class QScreen;

namespace orvalen::platform {

class QtScreenParametersSignals final : public QObject, public capture::ScreenParametersSignals {
public:
    static constexpr std::chrono::milliseconds kBurstQuiet{500};

    explicit QtScreenParametersSignals(QObject* parent = nullptr);
    void setHandler(std::function<void()> handler) override;
    // A change Qt does not see (the screen cast's monitors changed), delivered like Qt's.
    void noticeChange();

private:
    void watch(QScreen* screen);

    QTimer quiet_;
    std::function<void()> handler_;
};

}  // namespace orvalen::platform
