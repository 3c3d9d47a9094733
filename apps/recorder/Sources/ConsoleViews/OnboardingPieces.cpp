// OnboardingPieces.cpp: see OnboardingPieces.h.
#include "OnboardingPieces.h"

#include <ConsoleWidgets/ColorDot.h>
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/LineSpacedText.h>
#include <ConsoleWidgets/OrvalenTheme.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvalen::console::onboarding {

StageContent stageContent(const char* name, const StageHeading& heading, QWidget* parent) {
    auto* content = new QWidget(parent);
    content->setObjectName(QString::fromUtf8(name));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* headingWidget = new QWidget(content);
    headingWidget->setObjectName(QStringLiteral("heading"));
    auto* headingColumn = new QVBoxLayout(headingWidget);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(10);
    auto* eyebrowText = new EyebrowText(heading.eyebrow, heading.eyebrowColor, headingWidget);
    eyebrowText->setObjectName(QStringLiteral("eyebrow"));
    headingColumn->addWidget(eyebrowText);
    headingColumn->addWidget(themedLabel(QStringLiteral("headline"), heading.headline,
                                         OrvalenTheme::displayFont(), OrvalenTheme::ink(), headingWidget,
                                         true));
    headingColumn->addWidget(new LineSpacedText(QStringLiteral("lede"), heading.lede,
                                                OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), 3,
                                                headingWidget));
    column->addWidget(headingWidget);
    return {content, column};
}

EditorialCard* stageCard(const char* name, StatusTone tone, int padding, int spacing, QWidget* parent) {
    auto* card = new EditorialCard(tone, padding, parent);
    card->setObjectName(QString::fromUtf8(name));
    card->content().setSpacing(spacing);
    return card;
}

QWidget* readinessRow(const ReadinessRow& row, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("readinessRow"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* dotWidget = new ColorDot(dot(row.tone), 7, widget);
    dotWidget->setObjectName(QStringLiteral("readinessDot"));
    layout->addWidget(dotWidget, 0, Qt::AlignVCenter);
    layout->addWidget(themedLabel(QStringLiteral("readinessTitle"), QString::fromStdString(row.title),
                                  OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), widget, true),
                      1, Qt::AlignVCenter);
    return widget;
}

}  // namespace orvalen::console::onboarding
