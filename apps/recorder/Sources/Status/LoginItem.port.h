// LoginItem.port.h: whether the recorder starts when the user logs in, and the switch for it. The
// menu's "Start at Login" item and the settings page use it. Implemented by an XDG autostart entry
// (XdgAutostartLoginItem, Platform) and by fakes in tests. Main thread; each call touches one small
// file.
#pragma once

#include <stdexcept>

namespace orvalen::status {

struct LoginItemError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Never fails: whatever cannot be read counts as not enabled.
    virtual bool isEnabled() const = 0;
    // Both throw LoginItemError saying what failed; the state is then as it was before the call.
    virtual void enable() = 0;
    virtual void disable() = 0;
};

}  // namespace orvalen::status
