// LeadingColumn.h: a column as wide as it is offered up to `maxWidthPx`, never wider. Its parent
// places it in a row with a stretch after it (addToLeadingRow()), so that it keeps to the leading
// edge: a plain layout centres a widget that stops short of its room, and an aligned one shrinks it
// to its content. Children go into column(). Main thread.
#pragma once

#include <QWidget>

class QBoxLayout;
class QVBoxLayout;

namespace orvalen::console {

class LeadingColumn : public QWidget {
    Q_OBJECT

public:
    LeadingColumn(int maxWidthPx, int spacing, QWidget* parent = nullptr);

    QVBoxLayout& column() { return *column_; }

    // Adds a row to `layout` holding the column and a stretch after it.
    void addToLeadingRow(QBoxLayout& layout);

    // As wide as allowed, so that the row gives it all the room up to the limit.
    QSize sizeHint() const override;

private:
    int maxWidthPx_;
    QVBoxLayout* column_;  // owned by the widget
};

}  // namespace orvalen::console
