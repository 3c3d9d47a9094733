// ActionCard.h: a card asking the user to do one thing: its title, a message wrapped to its full
// height, and a prominent terracotta button, always outlined as critical. Without an action the
// button is disabled. Children "title", "message", "button". Main thread.
#pragma once

#include <ConsoleWidgets/EditorialCard.h>

#include <QString>

#include <functional>

namespace orvalen::console {

class ActionCard : public EditorialCard {
    Q_OBJECT

public:
    ActionCard(const QString& title, const QString& message, const QString& buttonTitle,
               std::function<void()> action, QWidget* parent = nullptr);

private:
    std::function<void()> action_;
};

}  // namespace orvalen::console
