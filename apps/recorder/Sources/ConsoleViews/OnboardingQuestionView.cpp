// OnboardingQuestionView.cpp: see OnboardingQuestionView.h. The content is rebuilt whole; the old
// one is deleted later, since its own button is often what changed the view model.
#include "OnboardingQuestionView.h"

#include <ConsoleWidgets/ActivityIndicator.h>
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include "FirstAnswerContent.h"
#include "OnboardingPieces.h"
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/PromptChip.h>
#include <ConsoleWidgets/Utf8QString.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalen::console {

namespace {

// The members of the view model the view draws from.
bool isDrawnFrom(ConsoleViewModel::Property property) {
    using Property = ConsoleViewModel::Property;
    switch (property) {
        case Property::onboardingStage:
        case Property::firstQuestionStatus:
        case Property::firstQuestionPrompt:
        case Property::firstQuestionDetail:
        case Property::firstQuestionAnswer:
        case Property::firstQuestionEvidence:
        case Property::firstQuestionErrorMessage:
            return true;
        default:
            return false;
    }
}

// "Ask", or a small progress indicator and "Answering…": the label is a row of its own inside the
// button, which a push button's own text cannot hold.
QPushButton* askButton(ConsoleViewModel& viewModel, QWidget* parent) {
    const AskButtonState state = askButtonState(viewModel);
    QPushButton* button = styledButton(QStringLiteral("askButton"), QString(),
                                       prominentButtonStyle(OrvalenTheme::olive()), parent);
    button->setAccessibleName(qs(state.title));
    auto* label = new QHBoxLayout(button);
    label->setContentsMargins(12, 5, 12, 5);
    label->setSpacing(8);
    if (state.showsProgress) {
        auto* progress = new ActivityIndicator(QColor(Qt::white), button);
        progress->setObjectName(QStringLiteral("askProgress"));
        progress->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->addWidget(progress, 0, Qt::AlignVCenter);
    }
    QLabel* title =
        themedLabel(QStringLiteral("askTitle"), qs(state.title), button->font(), QColor(Qt::white), button);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(title, 0, Qt::AlignVCenter);
    button->setMinimumSize(label->sizeHint());
    button->setEnabled(state.enabled);
    QObject::connect(button, &QPushButton::clicked, button, [&viewModel] { viewModel.askFirstQuestion(); });
    return button;
}

QPushButton* dismissButton(const char* name, const QString& title, ConsoleViewModel& viewModel,
                           QWidget* parent) {
    QPushButton* button =
        styledButton(QString::fromUtf8(name), title, plainButtonStyle(OrvalenTheme::inkMuted()), parent);
    QObject::connect(button, &QPushButton::clicked, button, [&viewModel] { viewModel.dismissOnboarding(); });
    return button;
}

}  // namespace

OnboardingQuestionView::OnboardingQuestionView(ConsoleViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      content_(*new QVBoxLayout(this)),
      rebuildLater_(*this, [this] { rebuild(); }) {
    setObjectName(QStringLiteral("OnboardingQuestionView"));
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setAlignment(Qt::AlignTop);
    rebuild();
    subscription_ = viewModel_.observe([this](ConsoleViewModel::Property property) {
        if (isDrawnFrom(property)) {
            rebuildLater_.request();
        }
    });
}

void OnboardingQuestionView::rebuild() {
    rebuildLater_.cancel();
    shownContent_ = firstQuestionContent(viewModel_.onboardingStage(), viewModel_.firstQuestionStatus());
    QWidget* next = nullptr;
    if (shownContent_ == FirstQuestionContent::ready) {
        next = readyContent(this);
    } else if (shownContent_ == FirstQuestionContent::answer) {
        next = onboarding::answerContent(
            viewModel_, showAllEvidence_,
            [this] {
                showAllEvidence_ = true;
                rebuildLater_.request();
            },
            this);
    } else {
        next = recoveryContent(shownContent_, *recoveryTexts(shownContent_, viewModel_), this);
    }
    content_.replace(next);
}

QWidget* OnboardingQuestionView::readyContent(QWidget* parent) {
    const auto [content, column] = onboarding::stageContent(
        "readyContent",
        {QStringLiteral("Ready"), OrvalenTheme::olive(), QStringLiteral("Ask from local work memory."),
         QStringLiteral(
             "Start with the default prompt, or choose a nearby workflow. The answer is grounded in "
             "recent screen evidence Orvalen analyzed locally.")},
        parent);
    EditorialCard* card = onboarding::stageCard("questionCard", StatusTone::good, 20, 16, content);
    card->content().addWidget(themedLabel(QStringLiteral("question"), qs(viewModel_.firstQuestionPrompt()),
                                          OrvalenTheme::titleFont(), OrvalenTheme::ink(), card, true));
    auto* chips = new QHBoxLayout();
    chips->setSpacing(8);
    for (const PromptChoice& choice : kPromptChoices) {
        auto* chip = new PromptChip(QString::fromUtf8(choice.title),
                                    isSelectedPrompt(choice, viewModel_.firstQuestionPrompt()), card);
        chip->setObjectName(QStringLiteral("promptChip"));
        const std::string prompt = choice.prompt;
        QObject::connect(chip, &PromptChip::clicked, chip,
                         [this, prompt] { viewModel_.selectPrompt(prompt); });
        chips->addWidget(chip, 0, Qt::AlignVCenter);
    }
    chips->addStretch(1);
    card->content().addLayout(chips);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    actions->addWidget(askButton(viewModel_, card), 0, Qt::AlignVCenter);
    actions->addWidget(dismissButton("dismissButton", QStringLiteral("Dismiss"), viewModel_, card), 0,
                       Qt::AlignVCenter);
    actions->addStretch(1);
    card->content().addLayout(actions);
    column->addWidget(card);
    return content;
}

QWidget* OnboardingQuestionView::recoveryContent(FirstQuestionContent content, const RecoveryTexts& texts,
                                                 QWidget* parent) {
    EditorialCard* card = onboarding::stageCard(
        content == FirstQuestionContent::failed ? "failedContent" : "unavailableContent", StatusTone::warning,
        20, 14, parent);
    auto* eyebrow = new EyebrowText(qs(texts.eyebrow), OrvalenTheme::amber(), card);
    eyebrow->setObjectName(QStringLiteral("recoveryEyebrow"));
    card->content().addWidget(eyebrow);
    card->content().addWidget(themedLabel(QStringLiteral("recoveryTitle"), qs(texts.title),
                                          OrvalenTheme::titleFont(), OrvalenTheme::ink(), card, true));
    card->content().addWidget(themedLabel(QStringLiteral("recoveryMessage"), qs(texts.message),
                                          OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), card, true));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    if (texts.primaryTitle) {
        // Never disabled: without the recorder's ask callback it does nothing.
        QPushButton* primary = styledButton(QStringLiteral("recoveryPrimaryButton"), qs(*texts.primaryTitle),
                                            prominentButtonStyle(), card);
        QObject::connect(primary, &QPushButton::clicked, primary, [this] { viewModel_.askFirstQuestion(); });
        buttons->addWidget(primary, 0, Qt::AlignVCenter);
    }
    buttons->addWidget(dismissButton("recoveryDismissButton", qs(texts.secondaryTitle), viewModel_, card), 0,
                       Qt::AlignVCenter);
    buttons->addStretch(1);  // the buttons keep their own width at the leading edge
    card->content().addLayout(buttons);
    return card;
}

}  // namespace orvalen::console
