// Logind.h: the name systemd-logind answers to on the system bus, for the adapters that listen to it.
#pragma once

#include <QString>

namespace orvalen::platform {

inline const QString kLogindService = QStringLiteral("org.freedesktop.login1");

}  // namespace orvalen::platform
