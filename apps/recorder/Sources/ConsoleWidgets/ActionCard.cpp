// ActionCard.cpp: see ActionCard.h.
#include "ActionCard.h"

#include "EditorialPainting.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalen::console {

ActionCard::ActionCard(const QString& title, const QString& message, const QString& buttonTitle,
                       std::function<void()> action, QWidget* parent)
    : EditorialCard(StatusTone::critical, 16, parent), action_(std::move(action)) {
    content().setSpacing(12);

    QFont headingFont = OrvalenTheme::bodyFont();
    headingFont.setWeight(QFont::DemiBold);
    content().addWidget(themedLabel(QStringLiteral("title"), title, headingFont, OrvalenTheme::ink(), this));
    content().addWidget(themedLabel(QStringLiteral("message"), message, OrvalenTheme::captionFont(),
                                    OrvalenTheme::inkSoft(), this, true));

    auto* button = new QPushButton(buttonTitle, this);
    button->setObjectName(QStringLiteral("button"));
    button->setStyleSheet(prominentButtonStyle());
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(static_cast<bool>(action_));
    QObject::connect(button, &QPushButton::clicked, this, [this] {
        if (action_) {
            const std::function<void()> action = action_;  // a copy: the action may rebuild this card
            action();
        }
    });
    content().addWidget(button, 0, Qt::AlignLeft);
}

}  // namespace orvalen::console
