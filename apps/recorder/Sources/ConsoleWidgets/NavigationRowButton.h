// NavigationRowButton.h: one row of the console's sidebar: an accent bar (terracotta while
// selected), the title in the body font, and at the trailing edge the row's shortcut hint
// ("Ctrl+1"), shown while the row is selected or under the pointer and keeping its room
// otherwise (the sidebar binds the shortcut itself). Background: the surface highlight while selected, ink at
// 0.03 while hovered. Main thread.
#pragma once

#include <QAbstractButton>
#include <QChar>
#include <QString>

namespace orvalen::console {

class NavigationRowButton : public QAbstractButton {
    Q_OBJECT

public:
    NavigationRowButton(const QString& title, QChar shortcut, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isHovering() const { return hovering_; }
    // "Ctrl+1": what the row shows of its shortcut.
    QString shortcutHint() const;
    // Whether the hint is drawn now (it takes its room either way).
    bool isHintVisible() const { return selected_ || hovering_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr int kAccentWidth = 2;
    static constexpr int kAccentHeight = 18;
    static constexpr int kSpacing = 10;
    static constexpr int kPaddingY = 8;
    static constexpr int kTrailingPadding = 10;

    QChar shortcut_;
    bool selected_ = false;
    bool hovering_ = false;  // false each time the row is made
};

}  // namespace orvalen::console
