// CoalescedCall.cpp: see CoalescedCall.h.
#include "CoalescedCall.h"

#include <QMetaObject>
#include <QObject>

namespace orvalen::console {

void CoalescedCall::request() {
    if (pending_) {
        return;
    }
    pending_ = true;
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            if (pending_) {
                pending_ = false;
                work_();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace orvalen::console
