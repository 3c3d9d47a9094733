// ProgressButton.h: a button whose label is a row, 8 apart: a small activity indicator while the
// button is busy, then its title. Two looks: prominent (filled terracotta, white label, as
// prominentButtonStyle()) and plain (the terracotta label alone, as plainButtonStyle()); either
// fades when disabled. Children "progress" (the indicator) and "title" (a label). Main thread.
#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

namespace orvalen::console {

class ActivityIndicator;

class ProgressButton : public QPushButton {
    Q_OBJECT

public:
    enum class Look { prominent, plain };

    ProgressButton(Look look, const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setBusy(bool busy);
    bool isBusy() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The label's colour for the look and whether the button is enabled.
    void colorLabel();

    Look look_;
    ActivityIndicator* progress_;  // a child
    QLabel* title_;                // a child
};

}  // namespace orvalen::console
