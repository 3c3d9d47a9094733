// LeadingColumn.cpp: see LeadingColumn.h.
#include "LeadingColumn.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvalen::console {

LeadingColumn::LeadingColumn(int maxWidthPx, int spacing, QWidget* parent)
    : QWidget(parent), maxWidthPx_(maxWidthPx), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
    setMaximumWidth(maxWidthPx);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void LeadingColumn::addToLeadingRow(QBoxLayout& layout) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(this);
    row->addStretch(1);
    layout.addLayout(row);
}

QSize LeadingColumn::sizeHint() const {
    const int height = column_->hasHeightForWidth() ? column_->totalHeightForWidth(maxWidthPx_)
                                                    : column_->totalSizeHint().height();
    return {maxWidthPx_, height};
}

}  // namespace orvalen::console
