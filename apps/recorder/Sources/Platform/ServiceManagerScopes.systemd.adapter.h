// ServiceManagerScopes.systemd.adapter.h: transient scopes from the user's systemd, the manager that
// owns org.freedesktop.systemd1 on the session bus. StartTransientUnit makes the scope in the given
// slice with the process in PIDs, the description, CPUWeight and CollectMode=inactive-or-failed (a
// scope that failed goes too), mode "fail" (a unit of that name already there is an error). On the bus
// CPUWeight 0 means idle; a manager from before systemd 252 refuses it as out of range, and is then
// asked once more with weight 1, the lowest number.
//
// The call never starts a service (without a user manager it fails at once) and blocks at most
// kCallTimeout. Any thread: QtDBus answers a blocking call on a thread of its own.
#pragma once

#include <Bridge/ServiceManagerScopes.port.h>

#include <QDBusConnection>

#include <chrono>
#include <mutex>
#include <optional>

namespace orvalen::platform {

class SystemdServiceManagerScopes final : public bridge::ServiceManagerScopes {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{3000};

    // `sessionBus`: none connects to the session bus at the first call, so that a recorder that never
    // asks (its cgroups do not decide, or the setting keeps the bridge's priority) never connects.
    explicit SystemdServiceManagerScopes(std::optional<QDBusConnection> sessionBus = std::nullopt);

    bridge::ScopeOutcome startScope(const bridge::ScopeRequest& request) override;

private:
    std::mutex mutex_;
    std::optional<QDBusConnection> sessionBus_;  // guarded by mutex_
};

}  // namespace orvalen::platform
