// ActionCard.cpp: see ActionCard.h.
#include "ActionCard.h"

#include "EditorialPainting.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalen::console {

namespace {

// The platform's prominent bordered button, tinted: filled terracotta with white text; a disabled
// one fades to terracotta at 0.35.
QString prominentButtonStyle() {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; border-radius: 6px;"
               " padding: 5px 12px; }"
               "QPushButton:pressed { background-color: %2; }"
               "QPushButton:disabled { background-color: %3; color: %4; }")
        .arg(OrvalenTheme::css(OrvalenTheme::terracotta()),
             OrvalenTheme::css(OrvalenTheme::terracotta().darker(115)),
             OrvalenTheme::css(withOpacity(OrvalenTheme::terracotta(), 0.35)),
             OrvalenTheme::css(withOpacity(QColor(Qt::white), 0.8)));
}

}  // namespace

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
