// FirstAnswerContent.cpp: see FirstAnswerContent.h.
#include "FirstAnswerContent.h"

#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include "EvidenceSnippet.h"
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/LineSpacedText.h>
#include <ConsolePages/OnboardingPresenter.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/Utf8QString.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvalen::console::onboarding {

namespace {

// One line of the answer in the body font with 4 px between its wrapped lines, open to selection.
QLabel* answerText(const char* name, const std::string& line, QWidget* parent) {
    auto* text = new LineSpacedText(QString::fromUtf8(name), qs(line), OrvalenTheme::bodyFont(),
                                    OrvalenTheme::ink(), 4, parent);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return text;
}

QWidget* answerList(const std::vector<std::string>& lines, QWidget* parent) {
    auto* list = new QWidget(parent);
    list->setObjectName(QStringLiteral("answerList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const std::string& line : lines) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(themedLabel(QStringLiteral("answerBullet"), QStringLiteral("\u2022"),
                                   OrvalenTheme::bodyFont(), OrvalenTheme::ink(), list),
                       0, Qt::AlignTop);
        row->addWidget(answerText("answerLine", line, list), 1, Qt::AlignTop);
        column->addLayout(row);
    }
    return list;
}

QWidget* evidenceSection(const std::vector<ConsoleViewModel::FirstQuestionEvidenceItem>& evidence,
                         bool showAll, std::function<void()> showAllEvidence, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("evidenceSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new EyebrowText(QStringLiteral("Evidence"), OrvalenTheme::inkMuted(), section));

    // Only the snippets that show are made: six at most until the user asks for all.
    const EvidenceWindow window = evidenceWindow(evidence.size(), showAll);
    auto* grid = new QWidget(section);
    grid->setObjectName(QStringLiteral("evidenceGrid"));
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setVerticalSpacing(10);
    cells->setHorizontalSpacing(8);
    for (int columnIndex = 0; columnIndex < 2; ++columnIndex) {
        cells->setColumnStretch(columnIndex, 1);
        cells->setColumnMinimumWidth(columnIndex, 10);
    }
    for (std::size_t index = 0; index < window.shownCount; ++index) {
        cells->addWidget(new EvidenceSnippet(evidence[index], grid), static_cast<int>(index / 2),
                         static_cast<int>(index % 2));
    }
    column->addWidget(grid);

    if (window.showMoreTitle) {
        QPushButton* more = styledButton(QStringLiteral("showMoreButton"), qs(*window.showMoreTitle),
                                         plainButtonStyle(OrvalenTheme::olive()), section);
        more->setFont(OrvalenTheme::captionFont());
        QObject::connect(more, &QPushButton::clicked, more, std::move(showAllEvidence));
        column->addWidget(more, 0, Qt::AlignLeft);
    }
    return section;
}

QWidget* actionRow(ConsoleViewModel& viewModel, QWidget* parent) {
    auto* actions = new QWidget(parent);
    actions->setObjectName(QStringLiteral("answerActions"));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QPushButton* followUp = styledButton(QStringLiteral("askFollowUpButton"), QStringLiteral("Ask follow-up"),
                                         prominentButtonStyle(), actions);
    QObject::connect(followUp, &QPushButton::clicked, followUp,
                     [&viewModel] { viewModel.openLearningCenter(); });
    row->addWidget(followUp, 0, Qt::AlignVCenter);
    QPushButton* console =
        styledButton(QStringLiteral("goToConsoleButton"), QStringLiteral("Go to Trust Console"),
                     plainButtonStyle(OrvalenTheme::inkMuted()), actions);
    QObject::connect(console, &QPushButton::clicked, console, [&viewModel] { viewModel.openTrustConsole(); });
    row->addWidget(console, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return actions;
}

}  // namespace

QWidget* answerContent(ConsoleViewModel& viewModel, bool showAllEvidence, std::function<void()> showAll,
                       QWidget* parent) {
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("answerContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto* eyebrow = new EyebrowText(QStringLiteral("First answer"), OrvalenTheme::olive(), content);
    eyebrow->setObjectName(QStringLiteral("answerEyebrow"));
    column->addWidget(eyebrow);

    auto* card = new EditorialCard(StatusTone::good, 20, content);
    card->setObjectName(QStringLiteral("answerCard"));
    card->content().setSpacing(16);
    auto* question = new QVBoxLayout();
    question->setSpacing(8);
    question->addWidget(themedLabel(QStringLiteral("question"), qs(viewModel.firstQuestionPrompt()),
                                    OrvalenTheme::titleFont(), OrvalenTheme::ink(), card, true));
    question->addWidget(themedLabel(QStringLiteral("questionDetail"), qs(viewModel.firstQuestionDetail()),
                                    OrvalenTheme::captionFont(), OrvalenTheme::inkMuted(), card, true));
    card->content().addLayout(question);

    const FirstQuestionAnswerPresentation answer = viewModel.firstQuestionAnswerPresentation();
    if (!answer.lines.empty()) {
        if (answer.style == FirstQuestionAnswerPresentation::Style::list) {
            card->content().addWidget(answerList(answer.lines, card));
        } else {
            card->content().addWidget(answerText("answerParagraph", answer.lines.front(), card));
        }
    }
    if (!viewModel.firstQuestionEvidence().empty()) {
        card->content().addWidget(
            evidenceSection(viewModel.firstQuestionEvidence(), showAllEvidence, std::move(showAll), card));
    }
    card->content().addWidget(actionRow(viewModel, card));
    column->addWidget(card);
    return content;
}

}  // namespace orvalen::console::onboarding
