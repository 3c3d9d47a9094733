// EditorialCard.h: the card every page groups its content in: the content padded on all four
// edges (16 unless given), spanning the width it is offered, on parchment in a rounded rectangle of
// radius 10 outlined in the tone's border, with a soft shadow (black at 0.04, blur 6, 2 px down).
// Callers add their content to content(). Main thread.
#pragma once

#include <ConsoleWidgets/OrvalenTheme.h>

#include <QWidget>

class QVBoxLayout;

namespace orvalen::console {

class EditorialCard : public QWidget {
    Q_OBJECT

public:
    explicit EditorialCard(StatusTone tone = StatusTone::neutral, int padding = 16,
                           QWidget* parent = nullptr);

    StatusTone tone() const { return tone_; }
    int padding() const { return padding_; }
    // The card's content, top to bottom, leading-aligned.
    QVBoxLayout& content() { return *content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusTone tone_;
    int padding_;
    QVBoxLayout* content_;  // owned by the widget
};

}  // namespace orvalen::console
