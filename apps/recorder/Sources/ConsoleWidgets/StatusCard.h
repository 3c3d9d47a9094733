// StatusCard.h: a card with one status figure: the title as an eyebrow, the value in the given
// font and the tone's foreground at the trailing edge, and, when given, a detail under them in the
// caption font, wrapped to as many lines as it needs. Children "title", "value", "detail". Main
// thread.
#pragma once

#include <ConsoleWidgets/EditorialCard.h>

#include <QFont>
#include <QString>

#include <optional>

namespace orvalen::console {

class StatusCard : public EditorialCard {
    Q_OBJECT

public:
    StatusCard(const QString& title, const QString& value, StatusTone tone,
               const std::optional<QString>& detail, const QFont& valueFont, QWidget* parent = nullptr);
};

}  // namespace orvalen::console
