// PageArea.h: the console's page area, on cream: shows one page at a time, filling the area from
// its top leading corner. A picture of the old page fades out over the new one (ease in and out);
// the old page itself leaves at once; with no transition time the switch is immediate. A page is
// deleted later, never while one of its own signals runs. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>

namespace orvalen::console {

class PageArea : public QWidget {
    Q_OBJECT

public:
    PageArea(std::chrono::milliseconds transition, QWidget* parent = nullptr);

    // Takes the page over; the page shown so far leaves.
    void showPage(QWidget* page);
    QWidget* page() const { return page_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::chrono::milliseconds transition_;
    QPointer<QWidget> page_;
};

}  // namespace orvalen::console
