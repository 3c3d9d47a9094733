// TopPackedColumn.cpp: see TopPackedColumn.h.
#include "TopPackedColumn.h"

#include <algorithm>

namespace orvalen::console {

void TopPackedColumn::setGeometry(const QRect& rect) {
    const int needed = hasHeightForWidth() ? heightForWidth(rect.width()) : sizeHint().height();
    QVBoxLayout::setGeometry(QRect(rect.topLeft(), QSize(rect.width(), std::min(rect.height(), needed))));
}

}  // namespace orvalen::console
