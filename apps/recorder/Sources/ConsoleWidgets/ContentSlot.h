// ContentSlot.h: a place in a box layout whose widget a view replaces whole when what it shows
// changes. The widget that leaves is hidden at once and deleted later, never while one of its own
// signals runs (its button may be what asked for the new content). Main thread.
#pragma once

class QBoxLayout;
class QWidget;

namespace orvalen::console {

class ContentSlot {
public:
    // The slot lies in `layout`, which outlives it.
    explicit ContentSlot(QBoxLayout& layout) : layout_(layout) {}

    // Shows `next` where the current widget stands (at the end of the layout the first time), with
    // the layout's stretch factor `stretch`.
    void replace(QWidget* next, int stretch = 0);
    QWidget* current() const { return current_; }

private:
    QBoxLayout& layout_;
    QWidget* current_ = nullptr;  // owned by its parent widget
};

}  // namespace orvalen::console
