// TrayPreviewStrip.h: one line on what the tray says now and what it will say next: the tray
// symbol (14 px, muted ink), `now` in the micro font and soft ink, an arrow (10 px, faint ink) and
// `next` in olive. Padded 12 by 9 on parchment in a rounded rectangle of radius 8 with the card
// border's hairline. Children "now", "next". Main thread.
#pragma once

#include <QString>
#include <QWidget>

namespace orvalen::console {

class TrayPreviewStrip : public QWidget {
    Q_OBJECT

public:
    TrayPreviewStrip(const QString& now, const QString& next, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvalen::console
