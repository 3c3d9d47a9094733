// PromptChip.h: one of the first question's prepared prompts as a capsule button: its caption in
// the micro font on one line (cut with "…" when the capsule is squeezed), padded 10 by 6. Selected:
// olive text on olive at 0.15, a 1 px olive outline; otherwise soft ink on cream with the card
// border's hairline. Main thread.
#pragma once

#include <QAbstractButton>
#include <QString>

namespace orvalen::console {

class PromptChip : public QAbstractButton {
    Q_OBJECT

public:
    PromptChip(const QString& title, bool isSelected, QWidget* parent = nullptr);

    bool isSelected() const { return isSelected_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kPaddingX = 10;
    static constexpr int kPaddingY = 6;

    bool isSelected_;
};

}  // namespace orvalen::console
