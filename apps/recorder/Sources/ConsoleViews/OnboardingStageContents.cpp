// OnboardingStageContents.cpp: see OnboardingStageContents.h. Texts naming where screen capture is
// granted say "your desktop's settings" and "screen capture access", the places a Linux desktop has.
#include "OnboardingStageContents.h"

#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include "TrayPreviewStrip.h"
#include "OnboardingPieces.h"
#include <ConsolePages/OnboardingPresenter.h>
#include <ConsolePages/RecorderControls.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsolePages/ConsoleTexts.h>

#include <ConsolePages/ScreenCaptureAccessTexts.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalen::console::onboarding {

namespace {

template <typename Call>
QPushButton* button(const char* name, const char* title, const QString& style, QWidget& parent, Call call) {
    QPushButton* button = styledButton(QString::fromUtf8(name), QString::fromUtf8(title), style, &parent);
    QObject::connect(button, &QPushButton::clicked, button, call);
    return button;
}

template <typename Rows>
void addReadinessRows(QVBoxLayout& column, const Rows& rows, QWidget& parent) {
    for (const ReadinessRow& row : rows) {
        column.addWidget(readinessRow(row, &parent));
    }
}

void addTrayPreview(QVBoxLayout& column, const std::optional<TrayPreview>& preview, QWidget& parent) {
    if (preview) {
        column.addWidget(new TrayPreviewStrip(QString::fromStdString(preview->now),
                                              QString::fromStdString(preview->next), &parent));
    }
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The row under a stage's content: skip, the recorder's own controls, and the way into the console.
void addStageActions(QVBoxLayout& column, OnboardingContent stage, ConsoleViewModel& viewModel,
                     QWidget& content) {
    const OnboardingActions offered = onboardingActions(stage, viewModel);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    if (offered.skip) {
        actions->addWidget(
            button("skipButton", "Skip first-run page", plainButtonStyle(OrvalenTheme::inkMuted()), content,
                   [&viewModel] { viewModel.dismissOnboarding(); }),
            0, Qt::AlignVCenter);
    }
    actions->addStretch(1);
    if (offered.recorderControls) {
        const RecorderControlsState controls = recorderControlsState(viewModel);
        QPushButton* pauseResume = button("pauseResumeButton", controls.pauseResumeTitle.c_str(),
                                          plainButtonStyle(OrvalenTheme::terracotta()), content,
                                          [&viewModel] { pressPauseResume(viewModel); });
        pauseResume->setEnabled(controls.pauseResumeEnabled);
        actions->addWidget(pauseResume, 0, Qt::AlignVCenter);
        actions->addWidget(button("quitButton", "Quit Orvalen", plainButtonStyle(OrvalenTheme::inkMuted()),
                                  content, [&viewModel] { pressQuit(viewModel); }),
                           0, Qt::AlignVCenter);
    }
    if (offered.openConsole) {
        // Beside the permission step's own buttons it is the quieter way on; in the warm-up the main one.
        const QString style = stage == OnboardingContent::setupRequired
                                  ? borderedButtonStyle(OrvalenTheme::olive())
                                  : prominentButtonStyle();
        actions->addWidget(button("openConsoleButton", "Open Trust Console", style, content,
                                  [&viewModel] { viewModel.openTrustConsole(); }),
                           0, Qt::AlignVCenter);
    }
    column.addLayout(actions);
}

QFont semiboldBody() {
    QFont font = OrvalenTheme::bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

QWidget* setupRequiredContent(ConsoleViewModel& viewModel, QWidget* parent) {
    const auto [content, column] = stageContent(
        "setupRequiredContent",
        {QStringLiteral("First run"), OrvalenTheme::terracotta(),
         QStringLiteral("Allow screen capture to build local work memory."),
         QStringLiteral("Screen capture lets Orvalen create private evidence your agents can query. "
                        "Nothing is captured before access is allowed.")},
        parent);
    EditorialCard* card = stageCard("permissionCard", StatusTone::critical, 18, 14, content);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    auto* permission = new QVBoxLayout();
    permission->setSpacing(6);
    permission->addWidget(
        new EyebrowText(QStringLiteral("Required permission"), OrvalenTheme::inkMuted(), card));
    permission->addWidget(themedLabel(QStringLiteral("permissionTitle"),
                                      QString::fromUtf8(texts::kScreenCaptureMissing), semiboldBody(),
                                      OrvalenTheme::ink(), card, true));
    top->addLayout(permission, 1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    const std::string askTitle(screenCaptureAccessTexts(viewModel.captureBackend()).askButton);
    buttons->addWidget(button("openSettingsButton", askTitle.c_str(), prominentButtonStyle(), *card,
                              [&viewModel] { viewModel.openSystemSettings(); }));
    buttons->addWidget(button("checkAgainButton", "Check again", borderedButtonStyle(OrvalenTheme::olive()),
                              *card, [&viewModel] { viewModel.checkPermissionAndContinue(); }));
    top->addLayout(buttons);
    top->setAlignment(buttons, Qt::AlignTop);
    top->setAlignment(permission, Qt::AlignTop);
    card->content().addLayout(top);
    auto* rows = new QVBoxLayout();
    rows->setSpacing(8);
    addReadinessRows(*rows, setupRequiredReadinessRows(viewModel), *card);
    card->content().addLayout(rows);
    column->addWidget(card);

    addTrayPreview(*column, setupRequiredTrayPreview(viewModel), *content);
    addStageActions(*column, OnboardingContent::setupRequired, viewModel, *content);
    return content;
}

QWidget* warmingUpContent(ConsoleViewModel& viewModel, QWidget* parent) {
    const WarmingUpTexts texts = warmingUpTexts(viewModel);
    const auto [content, column] =
        stageContent("warmingUpContent",
                     {qs(texts.eyebrow), OrvalenTheme::amber(), qs(texts.heading), qs(texts.body)}, parent);
    EditorialCard* card = stageCard("readinessCard", StatusTone::warning, 18, 12, content);
    addReadinessRows(card->content(), texts.rows, *card);
    column->addWidget(card);
    addTrayPreview(*column, texts.trayPreview, *content);

    addStageActions(*column, OnboardingContent::warmingUp, viewModel, *content);
    return content;
}

QWidget* runningFallbackContent(ConsoleViewModel& viewModel, QWidget* parent) {
    EditorialCard* card = stageCard("runningFallbackContent", StatusTone::neutral, 16, 14, parent);
    card->content().addWidget(themedLabel(QStringLiteral("completeTitle"),
                                          QStringLiteral("Onboarding is complete."),
                                          OrvalenTheme::titleFont(), OrvalenTheme::ink(), card, true));
    card->content().addWidget(button("goToConsoleButton", "Go to Trust Console", prominentButtonStyle(),
                                     *card, [&viewModel] { viewModel.openTrustConsole(); }),
                              0, Qt::AlignLeft);
    return card;
}

}  // namespace orvalen::console::onboarding
