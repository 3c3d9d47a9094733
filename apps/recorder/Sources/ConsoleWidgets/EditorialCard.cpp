// EditorialCard.cpp: see EditorialCard.h. The shadow is a graphics effect, drawn outside the card's
// own rectangle as the design's shadow is, so it takes no room in the layout.
#include "EditorialCard.h"

#include "EditorialPainting.h"
#include "TopPackedColumn.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

namespace orvalen::console {

namespace {

constexpr double kCornerRadius = 10;

}  // namespace

EditorialCard::EditorialCard(StatusTone tone, int padding, QWidget* parent)
    : QWidget(parent), tone_(tone), padding_(padding), content_(new TopPackedColumn(this)) {
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(OrvalenTheme::cardShadow());
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
}

void EditorialCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), kCornerRadius, OrvalenTheme::parchment(), border(tone_));
}

}  // namespace orvalen::console
