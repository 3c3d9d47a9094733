// StatusPill.h: a status word in a capsule: a 6 px dot in the tone's dot colour and the label as
// given (not upper-cased) in the eyebrow font with 1.2 px tracking, in the tone's foreground;
// padded 10 by 5, on the foreground at 0.08, outlined in the tone's border. Main thread.
#pragma once

#include <ConsoleWidgets/OrvalenTheme.h>

#include <QString>
#include <QWidget>

namespace orvalen::console {

class StatusPill : public QWidget {
    Q_OBJECT

public:
    StatusPill(const QString& label, StatusTone tone, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    StatusTone tone() const { return tone_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kPaddingX = 10;
    static constexpr int kPaddingY = 5;
    static constexpr int kDotSize = 6;
    static constexpr int kSpacing = 6;

    QString label_;
    StatusTone tone_;
};

}  // namespace orvalen::console
