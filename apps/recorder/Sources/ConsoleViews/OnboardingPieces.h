// OnboardingPieces.h: what the first-run shell's stage contents and the first-question view are
// built from alike: a stage's column (22 apart) opening with its heading (an eyebrow in the
// stage's colour, a headline in the display font, a lede in the caption font with 3 px between its
// lines, 10 apart), the stage's card, and a readiness row (a 7 px dot in its tone's dot colour
// beside its wrapping title in the caption font, soft ink, 10 apart). Main thread.
#pragma once

#include <ConsolePages/OnboardingPresenter.h>

#include <QColor>
#include <QString>

class QVBoxLayout;
class QWidget;

namespace orvalen::console {

class EditorialCard;

namespace onboarding {

struct StageHeading {
    QString eyebrow;
    QColor eyebrowColor;
    QString headline;
    QString lede;
};

struct StageContent {
    QWidget* widget;
    QVBoxLayout* column;  // the widget's, holding the heading so far
};

// A widget named `name` whose column starts with the heading ("heading": "eyebrow", "headline",
// "lede").
StageContent stageContent(const char* name, const StageHeading& heading, QWidget* parent);

// A card of the tone and padding, named `name`, its content `spacing` apart.
EditorialCard* stageCard(const char* name, StatusTone tone, int padding, int spacing, QWidget* parent);

// Children "readinessDot", "readinessTitle".
QWidget* readinessRow(const ReadinessRow& row, QWidget* parent);

}  // namespace onboarding
}  // namespace orvalen::console
