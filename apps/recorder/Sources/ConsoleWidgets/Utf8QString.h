// Utf8QString.h: the console's texts come from plain C++ (view models, presenters) as UTF-8.
#pragma once

#include <QString>

#include <string_view>

namespace orvalen::console {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace orvalen::console
