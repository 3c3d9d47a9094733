#include "MainActor.qt.adapter.h"

#include <QMetaObject>

namespace orvalen::platform {

void QtMainActor::post(std::function<void()> work) {
    if (context_.isNull()) {
        return;
    }
    QMetaObject::invokeMethod(context_.data(), std::move(work), Qt::QueuedConnection);
}

}  // namespace orvalen::platform
