// InlineMetric.h: a label over a figure: an eyebrow of the label and the value in the numeral
// font, taking the width it is offered, leading-aligned. Children "label" and "value". Main thread.
#pragma once

#include <QString>
#include <QWidget>

namespace orvalen::console {

class InlineMetric : public QWidget {
    Q_OBJECT

public:
    InlineMetric(const QString& label, const QString& value, QWidget* parent = nullptr);
};

}  // namespace orvalen::console
