// ContentSlot.cpp: see ContentSlot.h.
#include "ContentSlot.h"

#include <QBoxLayout>
#include <QWidget>

namespace orvalen::console {

void ContentSlot::replace(QWidget* next, int stretch) {
    int index = -1;  // the end
    if (current_ != nullptr) {
        index = layout_.indexOf(current_);
        current_->hide();
        layout_.removeWidget(current_);
        current_->deleteLater();
    }
    layout_.insertWidget(index, next, stretch);
    current_ = next;
}

}  // namespace orvalen::console
