// PlaceholderPage.h: a page whose view is still to come: an eyebrow of the section and its title in
// the display font, at the top leading corner, on cream. Main thread.
#pragma once

#include <QString>
#include <QWidget>

namespace orvalen::console {

class PlaceholderPage : public QWidget {
    Q_OBJECT

public:
    PlaceholderPage(const QString& eyebrow, const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvalen::console
