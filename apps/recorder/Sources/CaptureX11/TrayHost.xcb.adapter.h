// TrayHost.xcb.adapter.h: the X11 system tray (the XEmbed system tray protocol of trayer,
// stalonetray and the notification areas of X11 panels) as a kind of tray host. A tray runs while a
// client owns the selection _NET_SYSTEM_TRAY_S<screen>; one appears with the MANAGER message the
// protocol has it send to the root window, and leaves when its window goes. Qt's icon docks in such a
// tray where no StatusNotifierItem host ran when the icon was made, and in each new one from then on,
// but only an icon that exists: this adapter tells the tray icon when to make it.
//
// On a connection of its own it selects the root window's structure notifications (which carry the
// MANAGER message) and the tray window's (which carry its end), read on the Qt main thread when the
// connection's socket turns readable. Each appearance and each departure is logged; if the X server
// goes away the adapter stops listening. Main thread only.
#pragma once

#include <Platform/TrayHost.port.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QSocketNotifier;
struct xcb_connection_t;

namespace orvalen::platform {

class XEmbedTrayHost final : public QObject, public TrayHost {
    Q_OBJECT
public:
    // displayName: an X display such as ":0"; empty means $DISPLAY. Throws capture::CaptureError when
    // the X server cannot be reached.
    explicit XEmbedTrayHost(const std::string& displayName = "", QObject* parent = nullptr);
    ~XEmbedTrayHost() override;

    bool present() override;
    void setOnAppeared(std::function<void()> appeared) override { appeared_ = std::move(appeared); }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };

    void onReadable();
    // Follows `tray`, the selection's owner now: its end comes as a DestroyNotify.
    void follow(std::uint32_t tray);
    std::uint32_t selectionOwner();

    std::unique_ptr<xcb_connection_t, Disconnect> connection_;  // first member: destroyed last
    std::string selectionName_;                                 // _NET_SYSTEM_TRAY_S<screen>
    std::uint32_t selection_ = 0;
    std::uint32_t managerAtom_ = 0;
    std::uint32_t tray_ = 0;               // the tray window followed; 0: none
    QSocketNotifier* notifier_ = nullptr;  // a child of this object
    std::function<void()> appeared_;
};

}  // namespace orvalen::platform
