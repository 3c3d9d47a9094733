// TopPackedColumn.h: a vertical box layout that packs its items at the top of its widget at the
// height their width needs, leaving the rest of a taller widget empty below. It stands where a
// layout aligned to the top would: Qt gives an aligned layout the smaller of its size hint and the
// height its width needs, so wrapped text that needs more lines at the real width than at its
// widest was cut off, or the items below it drawn over it. Main thread.
#pragma once

#include <QVBoxLayout>

namespace orvalen::console {

class TopPackedColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;

    void setGeometry(const QRect& rect) override;
};

}  // namespace orvalen::console
