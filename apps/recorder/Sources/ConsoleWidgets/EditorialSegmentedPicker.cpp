// EditorialSegmentedPicker.cpp: the value-independent row of EditorialSegmentedPicker.h. Segment
// outlines come from a style sheet, which draws whole pixels only: a 1 px line at half the
// colour's opacity stands for the 0.5 px one.
#include "EditorialSegmentedPicker.h"

#include "EditorialPainting.h"
#include "OrvalenTheme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace orvalen::console {

namespace {

QString segmentStyle(bool selected) {
    const QColor text = selected ? OrvalenTheme::terracotta() : OrvalenTheme::inkSoft();
    const QColor fill = selected ? withOpacity(OrvalenTheme::terracotta(), 0.1) : QColor(Qt::transparent);
    const QColor outline =
        selected ? withOpacity(OrvalenTheme::terracotta(), 0.125) : QColor(Qt::transparent);
    return QStringLiteral(
               "QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 5px 13px; }")
        .arg(OrvalenTheme::css(text), OrvalenTheme::css(fill), OrvalenTheme::css(outline));
}

}  // namespace

SegmentedPickerRow::SegmentedPickerRow(bool disabled, QWidget* parent)
    : QWidget(parent), disabled_(false), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(4, 4, 4, 4);
    row_->setSpacing(4);
    setPickerDisabled(disabled);
}

void SegmentedPickerRow::setPickerDisabled(bool disabled) {
    if (disabled == disabled_) {
        return;
    }
    disabled_ = disabled;
    for (QPushButton* button : buttons_) {
        button->setEnabled(!disabled_);
    }
    if (disabled_) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.6);
        setGraphicsEffect(fade);  // takes it over
    } else {
        setGraphicsEffect(nullptr);  // deletes the fade
    }
}

void SegmentedPickerRow::showSegments(const std::vector<QString>& labels, const std::vector<bool>& selected) {
    // Rebuilt only when the labels change; a change of selection restyles the buttons in place,
    // so a press never deletes the button being pressed.
    bool sameLabels = labels.size() == buttons_.size();
    for (std::size_t i = 0; sameLabels && i < labels.size(); ++i) {
        sameLabels = buttons_[i]->text() == labels[i];
    }
    if (!sameLabels) {
        for (QPushButton* button : buttons_) {
            delete button;
        }
        buttons_.clear();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            auto* button = new QPushButton(labels[i], this);
            button->setObjectName(QStringLiteral("segment%1").arg(i));
            button->setFlat(true);
            button->setEnabled(!disabled_);
            // Segments share the row equally, whatever their labels.
            button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            button->setMinimumWidth(button->sizeHint().width());
            connect(button, &QPushButton::clicked, this, [this, i] { segmentPressed(i); });
            row_->addWidget(button, 1);
            buttons_.push_back(button);
        }
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        QFont font = OrvalenTheme::captionFont();
        font.setWeight(selected[i] ? QFont::DemiBold : QFont::Normal);
        buttons_[i]->setFont(font);
        buttons_[i]->setStyleSheet(segmentStyle(selected[i]));
        buttons_[i]->setProperty("selected", static_cast<bool>(selected[i]));
    }
}

void SegmentedPickerRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), 8, OrvalenTheme::cream(), OrvalenTheme::cardBorder());
}

}  // namespace orvalen::console
