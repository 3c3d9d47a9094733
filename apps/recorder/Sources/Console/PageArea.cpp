// PageArea.cpp: see PageArea.h. Both pages share one cell of a stacking layout while they fade.
#include "PageArea.h"

#include "OrvalenTheme.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedLayout>

#include <functional>

namespace orvalen::console {

namespace {

// Fades the widget from `from` to `to`; `finished` runs when the fade ends.
void fade(QWidget& widget, double from, double to, std::chrono::milliseconds duration,
          const std::function<void()>& finished) {
    auto* effect = new QGraphicsOpacityEffect(&widget);
    effect->setOpacity(from);
    widget.setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QPropertyAnimation::finished, &widget, finished);
    animation->start();
}

}  // namespace

PageArea::PageArea(std::chrono::milliseconds transition, QWidget* parent)
    : QWidget(parent), transition_(transition) {
    setObjectName(QStringLiteral("pageArea"));
    auto* layout = new QStackedLayout(this);
    layout->setStackingMode(QStackedLayout::StackAll);
    layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PageArea::showPage(QWidget* page) {
    QPointer<QWidget> leaving = page_;
    page_ = page;
    auto* layout = static_cast<QStackedLayout*>(this->layout());
    page->setParent(this);
    layout->addWidget(page);
    layout->setCurrentWidget(page);  // on top of the leaving page
    page->show();
    if (!leaving) {
        return;
    }
    if (transition_.count() <= 0) {
        leaving->hide();
        layout->removeWidget(leaving);
        leaving->deleteLater();
        return;
    }
    fade(*page, 0, 1, transition_, [page] { page->setGraphicsEffect(nullptr); });
    fade(*leaving, 1, 0, transition_, [leaving] {
        if (leaving) {
            leaving->hide();
            leaving->deleteLater();
        }
    });
}

void PageArea::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::cream());
}

}  // namespace orvalen::console
