// HealthSections.cpp: see HealthSections.h. Screen capture texts name the places a Linux desktop
// has ("your desktop's settings", "screen capture access", "a terminal").
#include "HealthSections.h"

#include <ConsoleWidgets/ActionCard.h>
#include <ConsoleWidgets/ActivityIndicator.h>
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/HairlineDivider.h>
#include <ConsoleWidgets/InlineMetric.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/StatusCard.h>
#include <ConsoleWidgets/StatusPill.h>
#include <ConsoleWidgets/Utf8QString.h>

#include <ConsolePages/ScreenCaptureAccessTexts.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace orvalen::console::health {

namespace {

QFont valueFont() {
    QFont font = OrvalenTheme::bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

// A section: its eyebrow over its content, 12 apart, named `name`.
QVBoxLayout& addSection(QVBoxLayout& column, QWidget& parent, const char* name, const QString& eyebrow) {
    auto* section = new QWidget(&parent);
    section->setObjectName(QString::fromUtf8(name));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    if (!eyebrow.isEmpty()) {
        layout->addWidget(new EyebrowText(eyebrow, OrvalenTheme::inkMuted(), section));
    }
    column.addWidget(section);
    return *layout;
}

template <typename Card>
Card* named(Card* card, const char* name) {
    card->setObjectName(QString::fromUtf8(name));
    return card;
}

QHBoxLayout* metricRow(QWidget& parent,
                       std::initializer_list<std::pair<const char*, const std::string*>> metrics) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (const auto& [label, value] : metrics) {
        auto* metric = new InlineMetric(QString::fromUtf8(label), qs(*value), &parent);
        metric->setObjectName(QString::fromUtf8(label));
        row->addWidget(metric, 1, Qt::AlignTop);
    }
    return row;
}

QPushButton* prominentButton(const char* name, const QString& title, QWidget& parent) {
    auto* button = new QPushButton(title, &parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setStyleSheet(prominentButtonStyle());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

void addHeader(QVBoxLayout& column, QWidget& parent, const HealthPageState& state) {
    auto* header = new QWidget(&parent);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(themedLabel(QStringLiteral("title"), QStringLiteral("Health"), OrvalenTheme::displayFont(),
                               OrvalenTheme::ink(), header),
                   0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(named(new StatusPill(qs(state.overallLabel), state.overallTone, header), "overallPill"), 0,
                   Qt::AlignBottom);
    column.addWidget(header);
}

void addActionNeeded(QVBoxLayout& column, QWidget& parent, ConsoleViewModel& viewModel,
                     const HealthPageState& state) {
    if (!state.needsAction) {
        return;
    }
    QVBoxLayout& section = addSection(column, parent, "actionNeededSection", QStringLiteral("Action needed"));
    QWidget& host = *section.parentWidget();
    if (state.showsPermissionSettingsCard) {
        const ScreenCaptureAccessTexts& texts = screenCaptureAccessTexts(viewModel.captureBackend());
        section.addWidget(named(
            new StatusCard(QStringLiteral("Permissions"),
                           QString::fromStdString(std::string(texts.settingsCardValue)), StatusTone::warning,
                           QString::fromStdString(std::string(texts.settingsCardText)), valueFont(), &host),
            "permissionSettingsCard"));
    }
    if (state.showsAccessCard) {
        const bool wayland = viewModel.captureBackend() == capture::CaptureBackend::wayland;
        section.addWidget(
            named(new ActionCard(
                      qs(state.accessCardTitle), qs(state.accessCardDetail), qs(state.accessButtonTitle),
                      [&viewModel, wayland] {
                          if (wayland) {
                              viewModel.openSystemSettings();  // the portal's dialog again
                          } else {
                              viewModel.checkPermissionAndContinue();
                          }
                      },
                      &host),
                  "accessCard"));
    }
    if (state.showsMonitorsCard) {
        section.addWidget(named(
            new ActionCard(
                qs(state.monitorsCardTitle), qs(state.monitorsCardDetail),
                QStringLiteral("Choose Monitors\u2026"), [&viewModel] { viewModel.chooseMonitors(); }, &host),
            "monitorsCard"));
    }
    if (state.showsRelaunchCard) {
        section.addWidget(named(
            new ActionCard(
                QStringLiteral("Relaunch Orvalen to finish enabling capture"),
                QStringLiteral("Your desktop's settings now have screen capture access enabled, but the "
                               "recorder still needs a relaunch before capture can restart."),
                QStringLiteral("Relaunch Orvalen"), viewModel.onRelaunch, &host),
            "relaunchCard"));
    }
    if (state.showsPythonRepairCard) {
        section.addWidget(named(
            new ActionCard(
                QStringLiteral("Python environment needs repair"),
                QStringLiteral("Analysis cannot continue until the local Python environment is repaired."),
                QStringLiteral("Repair Python"), viewModel.onRepairPython, &host),
            "pythonRepairCard"));
    }
    if (state.analysisUnavailableReason) {
        section.addWidget(named(new StatusCard(QStringLiteral("Analysis"), qs(state.analysisUnavailableTitle),
                                               StatusTone::warning,
                                               qs(*state.analysisUnavailableReason) + QStringLiteral("\n\n") +
                                                   qs(state.analysisUnavailableDetail),
                                               valueFont(), &host),
                                "analysisUnavailableCard"));
    }
    if (state.showsCLIOutOfSyncCard) {
        section.addWidget(
            named(new ActionCard(
                      QStringLiteral("CLI out of sync"),
                      QStringLiteral("The command-line tool does not match this app version. Reinstall it to "
                                     "ensure compatibility."),
                      QStringLiteral("Reinstall CLI"), viewModel.onRepairCLI, &host),
                  "cliOutOfSyncCard"));
    }
    if (state.recentError) {
        section.addWidget(named(
            new StatusCard(
                QStringLiteral("Recent error"), qs(*state.recentError), StatusTone::critical,
                QStringLiteral("If this keeps happening, open the Support tab to send a bug report with "
                               "sanitized diagnostics."),
                valueFont(), &host),
            "recentErrorCard"));
    }
}

void addCurrentStatus(QVBoxLayout& column, QWidget& parent, const HealthPageState& state) {
    QVBoxLayout& section =
        addSection(column, parent, "currentStatusSection", QStringLiteral("Current status"));
    QWidget& host = *section.parentWidget();
    section.addWidget(
        named(new StatusCard(QStringLiteral("Recording"), qs(state.recordingValue), state.recordingTone,
                             qs(state.recordingDetail), valueFont(), &host),
              "recordingCard"));
    section.addWidget(named(new StatusCard(QStringLiteral("Analysis"), qs(state.analysisValue),
                                           state.analysisTone, qs(state.analysisDetail), valueFont(), &host),
                            "analysisCard"));
    if (state.runtimeDownload) {
        section.addWidget(
            named(new StatusCard(QStringLiteral("Runtime files"), qs(state.runtimeDownload->first),
                                 StatusTone::neutral, qs(state.runtimeDownload->second), valueFont(), &host),
                  "runtimeDownloadCard"));
    }
    section.addWidget(
        named(new StatusCard(QStringLiteral("Permissions"), qs(state.permissionValue), state.permissionTone,
                             qs(state.permissionDetail), valueFont(), &host),
              "permissionsCard"));
}

void addLearningNudge(QVBoxLayout& column, QWidget& parent, ConsoleViewModel& viewModel) {
    if (!viewModel.learningCenterAvailable()) {
        return;
    }
    QVBoxLayout& section =
        addSection(column, parent, "learningNudgeSection", QStringLiteral("Agent memory recipes"));
    auto* card =
        named(new EditorialCard(StatusTone::neutral, 16, section.parentWidget()), "learningNudgeCard");
    auto* row = new QHBoxLayout();
    row->setSpacing(18);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    texts->addWidget(themedLabel(QStringLiteral("nudgeTitle"), QStringLiteral("Need a workflow?"),
                                 valueFont(), OrvalenTheme::ink(), card));
    texts->addWidget(
        themedLabel(QStringLiteral("nudgeDetail"),
                    QStringLiteral("Agent Memory has recipes for priming coding agents, drafting "
                                   "ADRs/TDDs/runbooks, client handoffs, and reconstructing decisions."),
                    OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), card, true));
    row->addLayout(texts, 1);
    row->addSpacing(12);
    QPushButton* open = prominentButton("openAgentMemory", QStringLiteral("Open Agent Memory"), *card);
    QObject::connect(open, &QPushButton::clicked, card, [&viewModel] { viewModel.openLearningCenter(); });
    row->addWidget(open, 0, Qt::AlignVCenter);
    card->content().addLayout(row);
    section.addWidget(card);
}

void addLiveTelemetry(QVBoxLayout& column, QWidget& parent, const ConsoleViewModel& viewModel,
                      const HealthPageState& state, bool expanded, std::function<void()> toggle) {
    QVBoxLayout& section = addSection(column, parent, "liveTelemetrySection", QString());
    QWidget& host = *section.parentWidget();
    auto* heading = new QHBoxLayout();
    heading->addWidget(new EyebrowText(QStringLiteral("Live telemetry"), OrvalenTheme::inkMuted(), &host), 0,
                       Qt::AlignBottom);
    heading->addStretch(1);
    heading->addWidget(themedLabel(QStringLiteral("telemetryFreshness"), qs(state.telemetryFreshness),
                                   OrvalenTheme::microFont(), OrvalenTheme::inkMuted(), &host),
                       0, Qt::AlignBottom);
    section.addLayout(heading);

    auto* card = named(new EditorialCard(StatusTone::neutral, 16, &host), "telemetryCard");
    card->content().setSpacing(16);
    card->content().addLayout(metricRow(*card, {{"Displays", &viewModel.displayCount()},
                                                {"Captured", &viewModel.capturedFrameCount()},
                                                {"Analyzed", &viewModel.analyzedFrameCount()},
                                                {"Pending", &viewModel.pendingFrameCount()}}));
    auto* toggleButton = new QToolButton(card);
    toggleButton->setObjectName(QStringLiteral("resourceToggle"));
    toggleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggleButton->setArrowType(expanded ? Qt::UpArrow : Qt::DownArrow);
    toggleButton->setText(expanded ? QStringLiteral("Hide resource detail")
                                   : QStringLiteral("Show resource detail"));
    toggleButton->setFont(OrvalenTheme::captionFont());
    toggleButton->setIconSize(QSize(10, 10));
    toggleButton->setStyleSheet(plainButtonStyle(OrvalenTheme::terracotta()));
    toggleButton->setCursor(Qt::PointingHandCursor);
    QObject::connect(toggleButton, &QToolButton::clicked, card, std::move(toggle));
    card->content().addWidget(toggleButton, 0, Qt::AlignLeft);
    if (expanded) {
        card->content().addWidget(named(new HairlineDivider(Qt::Horizontal, card), "resourceDivider"));
        card->content().addLayout(metricRow(*card, {{"Recorder RAM", &viewModel.recorderMemoryText()},
                                                    {"Bridge RAM", &viewModel.bridgeMemoryText()},
                                                    {"Bridge CPU", &viewModel.bridgeCPUText()}}));
    }
    section.addWidget(card);
}

void addPipelineActivity(QVBoxLayout& column, QWidget& parent, const ConsoleViewModel& viewModel) {
    QVBoxLayout& section =
        addSection(column, parent, "pipelineActivitySection", QStringLiteral("Pipeline activity"));
    auto* card = named(new EditorialCard(StatusTone::neutral, 16, section.parentWidget()), "pipelineCard");
    card->content().setSpacing(12);
    card->content().addLayout(metricRow(*card, {{"Analysis", &viewModel.pipelineActivityText()},
                                                {"Current job", &viewModel.currentJobText()},
                                                {"Bridge", &viewModel.bridgeStateText()}}));
    card->content().addLayout(metricRow(
        *card, {{"GLiNER", &viewModel.glinerStateText()}, {"Backfill", &viewModel.backfillStateText()}}));
    section.addWidget(card);
}

namespace {

void addManualPathBlock(EditorialCard& card, ConsoleViewModel& viewModel, const std::string& command) {
    auto* block = new QVBoxLayout();
    block->setSpacing(8);
    block->addWidget(new EyebrowText(QStringLiteral("Manual PATH setup"), OrvalenTheme::inkMuted(), &card));
    block->addWidget(
        themedLabel(QStringLiteral("manualPathHint"),
                    QStringLiteral("Run this one-liner in a terminal if PATH still needs manual help."),
                    OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), &card, true));
    QLabel* commandText = themedLabel(QStringLiteral("sudoCommand"), qs(command),
                                      OrvalenTheme::monospaceFont(12), OrvalenTheme::ink(), &card, true);
    commandText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    commandText->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border: 0.5px solid %2; border-radius: 6px;"
                       " padding: 12px; }")
            .arg(OrvalenTheme::css(OrvalenTheme::cream()), OrvalenTheme::css(OrvalenTheme::cardBorder())));
    block->addWidget(commandText);
    auto* copy = new QPushButton(QStringLiteral("Copy command"), &card);
    copy->setObjectName(QStringLiteral("copyCommand"));
    copy->setStyleSheet(plainButtonStyle(OrvalenTheme::terracotta()));
    copy->setCursor(Qt::PointingHandCursor);
    QObject::connect(copy, &QPushButton::clicked, &card, [&viewModel, command] {
        if (viewModel.onCopyCLISudoCommand) {
            const std::function<void()> callback = viewModel.onCopyCLISudoCommand;
            callback();
            return;
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(qs(command));
    });
    block->addWidget(copy, 0, Qt::AlignLeft);
    card.content().addLayout(block);
}

void addCommandLineCard(QVBoxLayout& section, ConsoleViewModel& viewModel, const HealthPageState& state) {
    auto* card = named(new EditorialCard(state.cliCardTone, 16, section.parentWidget()), "cliSetupCard");
    card->content().setSpacing(12);
    auto* heading = new QHBoxLayout();
    heading->addWidget(new EyebrowText(QStringLiteral("CLI"), OrvalenTheme::inkMuted(), card), 0,
                       Qt::AlignBottom);
    heading->addStretch(1);
    heading->addWidget(themedLabel(QStringLiteral("cliReachability"), qs(state.cliReachability), valueFont(),
                                   foreground(state.cliReachabilityTone), card),
                       0, Qt::AlignBottom);
    card->content().addLayout(heading);
    card->content().addWidget(themedLabel(QStringLiteral("cliSetupDetail"), qs(state.cliDetail),
                                          OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), card, true));

    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    QPushButton* repair = prominentButton("repairButton", qs(state.repairButtonTitle), *card);
    repair->setEnabled(state.repairButtonEnabled);
    QObject::connect(repair, &QPushButton::clicked, card, [&viewModel] {
        if (viewModel.onRepairCLI) {
            const std::function<void()> callback = viewModel.onRepairCLI;  // it may redraw this page
            callback();
        }
    });
    if (state.showsRepairProgress) {
        auto* progress = new ActivityIndicator(OrvalenTheme::inkSoft(), card);
        progress->setObjectName(QStringLiteral("repairProgress"));
        actions->addWidget(progress, 0, Qt::AlignVCenter);
    }
    actions->addWidget(repair, 0, Qt::AlignVCenter);
    if (state.showsRepairProgress) {
        actions->addWidget(
            themedLabel(QStringLiteral("repairProgressNote"), QStringLiteral("Repair in progress\u2026"),
                        OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), card),
            0, Qt::AlignVCenter);
    }
    actions->addStretch(1);
    card->content().addLayout(actions);

    if (state.feedbackTone) {
        card->content().addWidget(
            themedLabel(QStringLiteral("cliFeedback"), qs(viewModel.cliRepairFeedbackMessage()),
                        OrvalenTheme::captionFont(), foreground(*state.feedbackTone), card, true));
    }
    if (viewModel.cliRepairSudoCommand()) {
        addManualPathBlock(*card, viewModel, *viewModel.cliRepairSudoCommand());
    }
    section.addWidget(card);
}

}  // namespace

void addRecommendedSetup(QVBoxLayout& column, QWidget& parent, ConsoleViewModel& viewModel,
                         const HealthPageState& state) {
    if (!state.showsRecommendedSetup) {
        return;
    }
    QVBoxLayout& section =
        addSection(column, parent, "recommendedSetupSection", QStringLiteral("Recommended setup"));
    addCommandLineCard(section, viewModel, state);
    if (state.showsAgentSkillCard) {
        section.addWidget(
            named(new StatusCard(QStringLiteral("Agent skill"), QStringLiteral("Not installed"),
                                 StatusTone::neutral,
                                 QStringLiteral("Install at least one local agent skill if you want "
                                                "coding agents to query Orvalen on this computer."),
                                 valueFont(), section.parentWidget()),
                  "agentSkillCard"));
    }
    if (state.showsStartAtLoginCard) {
        section.addWidget(
            named(new StatusCard(QStringLiteral("Start at Login"), QStringLiteral("Off"), StatusTone::neutral,
                                 QStringLiteral("Turn this on in Settings if you want Orvalen to start "
                                                "automatically after login."),
                                 valueFont(), section.parentWidget()),
                  "startAtLoginCard"));
    }
}

}  // namespace orvalen::console::health
