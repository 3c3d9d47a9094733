// BrandWordmark.h: the product name "Orvalen" in the title font, read as one word with its "a" in
// terracotta and the other letters in ink. Main thread.
#pragma once

#include <QLabel>

namespace orvalen::console {

class BrandWordmark : public QLabel {
    Q_OBJECT

public:
    explicit BrandWordmark(QWidget* parent = nullptr);
};

}  // namespace orvalen::console
