// PageArea.cpp: see PageArea.h. Both pages share one cell of a stacking layout while they fade.
#include "PageArea.h"

#include "OrvalenTheme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPixmap>
#include <QStackedLayout>
#include <QVariantAnimation>

#include <utility>

namespace orvalen::console {

namespace {

// A picture of the page that leaves, fading out over the one that came. The page itself cannot
// fade through a QGraphicsOpacityEffect: its cards draw their shadows through effects of their
// own, and Qt cannot paint an effect inside another (every frame logged "QPainter::begin: A paint
// device can only be painted by one painter at a time" and dropped parts of the page).
class LeavingPagePicture : public QWidget {
public:
    LeavingPagePicture(QPixmap picture, std::chrono::milliseconds duration, QWidget* parent)
        : QWidget(parent), picture_(std::move(picture)) {
        setObjectName(QStringLiteral("leavingPage"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(static_cast<int>(duration.count()));
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            opacity_ = value.toDouble();
            update();
        });
        QObject::connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(opacity_);
        painter.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 1.0;
};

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
    layout->setCurrentWidget(page);
    page->show();
    if (!leaving) {
        return;
    }
    if (transition_.count() > 0 && leaving->isVisible()) {
        auto* picture = new LeavingPagePicture(leaving->grab(), transition_, this);
        picture->setGeometry(leaving->geometry());
        picture->show();
        picture->raise();
    }
    leaving->hide();
    layout->removeWidget(leaving);
    leaving->deleteLater();
}

void PageArea::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), OrvalenTheme::cream());
}

}  // namespace orvalen::console
