// ProgressButton.cpp: see ProgressButton.h. The label is laid out by the button's own layout
// rather than drawn as the button's text, so the indicator can stand before it; the style sheet
// then draws only the button's background.
#include "ProgressButton.h"

#include "ActivityIndicator.h"
#include "EditorialPainting.h"
#include "OrvalenTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace orvalen::console {

ProgressButton::ProgressButton(Look look, const QString& title, QWidget* parent)
    : QPushButton(parent), look_(look) {
    setStyleSheet(look == Look::prominent ? prominentButtonStyle() : plainButtonStyle());
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The prominent button's padding, which its style sheet gives a text it no longer draws.
    if (look == Look::prominent) {
        row->setContentsMargins(12, 5, 12, 5);
    } else {
        row->setContentsMargins(0, 0, 0, 0);
    }
    row->setSpacing(8);
    progress_ = new ActivityIndicator(Qt::white, this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->hide();
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    title_ = themedLabel(QStringLiteral("title"), QString(), font(), Qt::white, this);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    setTitle(title);
    colorLabel();
}

void ProgressButton::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
    updateGeometry();
}

QString ProgressButton::title() const {
    return title_->text();
}

void ProgressButton::setBusy(bool busy) {
    progress_->setVisible(busy);
    updateGeometry();
}

bool ProgressButton::isBusy() const {
    return !progress_->isHidden();
}

QSize ProgressButton::sizeHint() const {
    return layout()->sizeHint();
}

QSize ProgressButton::minimumSizeHint() const {
    return layout()->minimumSize();
}

void ProgressButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) {
        title_->setFont(font());
        colorLabel();
    }
}

void ProgressButton::colorLabel() {
    QColor color;
    if (look_ == Look::prominent) {
        color = isEnabled() ? QColor(Qt::white) : withOpacity(QColor(Qt::white), 0.8);
    } else {
        color = isEnabled() ? OrvalenTheme::terracotta() : withOpacity(OrvalenTheme::terracotta(), 0.35);
    }
    setTextColor(*title_, color);
    progress_->setColor(color);
}

}  // namespace orvalen::console
