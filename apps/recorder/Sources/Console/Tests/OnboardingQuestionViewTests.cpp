// OnboardingQuestionViewTests.cpp: the first-question view drawn offscreen over a real view model
// driven through its own operations: the ready content with its chips and ask button, the answer as
// paragraph or list, the evidence grid and "Show … more", the recovery cards of a failed and an
// unavailable answer, the answer kept in the stage firstAnswer, and what each button hands to the
// recorder; checked by objectName, texts and sampled pixels. Grabs are kept under
// <build>/test-images/console.
#include <ConsoleWidgets/ClampedText.h>
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleViews/EvidenceSnippet.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/LineSpacedText.h>
#include <ConsoleViews/OnboardingQuestionView.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/PromptChip.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include "WidgetTesting.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::console {
namespace {

using testing::colorNear;
using testing::grabForReview;
using testing::isShown;
using testing::labelText;
using testing::ModelFixture;
using testing::pushButton;
using testing::settle;
using EvidenceItem = ConsoleViewModel::FirstQuestionEvidenceItem;

// The shell's content column: 640 wide.
const QSize kGrabSize{640, 900};

// A first run whose probe holds an answer: the stage is ready, the view on screen.
struct QuestionFixture {
    ModelFixture model;
    int asks = 0;
    QuestionFixture() {
        testing::widgetApplication();
        model.model->setOnboardingReady(std::nullopt);
    }
    ConsoleViewModel& viewModel() { return *model.model; }
    // The recorder's ask, as the start-up sets it: the question starts at once.
    void installAsk() {
        viewModel().onAskFirstQuestion = [this] {
            ++asks;
            viewModel().startFirstQuestion();
        };
    }
};

// Evidence as the probe delivers it, oldest first: "1" … "n".
std::vector<EvidenceItem> evidence(int count) {
    std::vector<EvidenceItem> items;
    for (int index = 1; index <= count; ++index) {
        const std::string id = std::to_string(index);
        items.push_back(
            {id, "16.12.26, 14:0" + id, "Observation " + id, index % 2 == 0 ? "Apps: Code, Firefox" : ""});
    }
    return items;
}

std::string chipStates(const QWidget& view) {
    std::string states;
    for (const PromptChip* chip : view.findChildren<PromptChip*>("promptChip")) {
        states += chip->text().toStdString() + (chip->isSelected() ? "*" : "") + ";";
    }
    return states;
}

PromptChip& chip(const QWidget& view, const char* title) {
    for (PromptChip* chip : view.findChildren<PromptChip*>("promptChip")) {
        if (chip->text() == QString::fromUtf8(title)) {
            return *chip;
        }
    }
    ADD_FAILURE() << "no chip " << title;
    throw std::runtime_error("no chip");
}

// The descriptions of the evidence snippets in grid order (row by row, two a row).
std::vector<std::string> snippetDescriptions(const QWidget& view) {
    std::vector<std::string> descriptions;
    const QWidget* grid = view.findChild<QWidget*>("evidenceGrid");
    if (grid == nullptr) {
        return descriptions;
    }
    const auto* cells = static_cast<const QGridLayout*>(grid->layout());
    for (int row = 0; row < cells->rowCount(); ++row) {
        for (int column = 0; column < 2; ++column) {
            const QLayoutItem* cell = cells->itemAtPosition(row, column);
            if (cell != nullptr && cell->widget() != nullptr) {
                descriptions.push_back(
                    cell->widget()->findChild<ClampedText*>("description")->text().toStdString());
            }
        }
    }
    return descriptions;
}

TEST(OnboardingQuestionView, ReadyContentOffersThePromptsAndTheAsk) {
    QuestionFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    OnboardingQuestionView view(model);
    EXPECT_EQ(view.objectName(), "OnboardingQuestionView");
    EXPECT_EQ(view.shownContent(), FirstQuestionContent::ready);
    ASSERT_TRUE(isShown(view, "readyContent"));
    EXPECT_EQ(view.findChild<EyebrowText*>("eyebrow")->sourceText(), "Ready");
    EXPECT_EQ(labelText(view, "headline"), "Ask from local work memory.");
    EXPECT_EQ(
        labelText(view, "lede"),
        "Start with the default prompt, or choose a nearby workflow. The answer is grounded in recent screen "
        "evidence Orvalen analyzed locally.");
    const auto* card = view.findChild<EditorialCard*>("questionCard");
    EXPECT_EQ(card->tone(), StatusTone::good);
    EXPECT_EQ(card->padding(), 20);
    EXPECT_EQ(labelText(view, "question"), "What was I working on before this?");
    EXPECT_EQ(chipStates(view), "Catch me up*;Find open loops;Draft a recap;");
    EXPECT_EQ(labelText(view, "askTitle"), "Ask");
    EXPECT_FALSE(pushButton(view, "askButton").isEnabled()) << "no ask callback installed";
    EXPECT_EQ(pushButton(view, "dismissButton").text(), "Dismiss");

    // Choosing a chip changes the question and asks nothing.
    fixture.installAsk();
    chip(view, "Draft a recap").click();
    settle();
    EXPECT_EQ(model.firstQuestionPrompt(), "Turn my last work block into a summary");
    EXPECT_EQ(labelText(view, "question"), "Turn my last work block into a summary");
    EXPECT_EQ(chipStates(view), "Catch me up;Find open loops;Draft a recap*;");
    EXPECT_EQ(fixture.asks, 0);
    EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::idle);

    // A prompt set elsewhere selects no chip.
    model.selectPrompt("What did I do on Friday?");
    settle();
    EXPECT_EQ(chipStates(view), "Catch me up;Find open loops;Draft a recap;");
    model.selectPrompt("What was I working on before this?");
    settle();

    const QImage image = grabForReview(view, "first-question-ready", kGrabSize);
    const PromptChip& selected = chip(view, "Catch me up");
    const PromptChip& other = chip(view, "Find open loops");
    EXPECT_TRUE(
        colorNear(image, selected.mapTo(&view, QPoint(6, selected.height() / 2)),
                  testing::blended(withOpacity(OrvalenTheme::olive(), 0.15), OrvalenTheme::parchment())));
    EXPECT_TRUE(colorNear(image, other.mapTo(&view, QPoint(6, other.height() / 2)), OrvalenTheme::cream()));
    const QPushButton& ask = pushButton(view, "askButton");
    ASSERT_TRUE(ask.isEnabled());
    EXPECT_TRUE(colorNear(image, ask.mapTo(&view, QPoint(3, ask.height() / 2)), OrvalenTheme::olive()));
    const auto* redrawnCard = view.findChild<EditorialCard*>("questionCard");  // the first one is gone
    EXPECT_TRUE(colorNear(image, redrawnCard->mapTo(&view, QPoint(redrawnCard->width() / 2, 4)),
                          OrvalenTheme::parchment()));
}

TEST(OnboardingQuestionView, AskingShowsProgressUntilTheAnswerArrives) {
    QuestionFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    fixture.installAsk();
    OnboardingQuestionView view(model);
    EXPECT_TRUE(pushButton(view, "askButton").isEnabled());
    EXPECT_FALSE(isShown(view, "askProgress"));
    pushButton(view, "askButton").click();
    settle();
    EXPECT_EQ(fixture.asks, 1);
    EXPECT_EQ(view.shownContent(), FirstQuestionContent::ready);
    EXPECT_EQ(labelText(view, "askTitle"), "Answering\u2026");
    EXPECT_TRUE(isShown(view, "askProgress"));
    QPushButton& ask = pushButton(view, "askButton");
    EXPECT_FALSE(ask.isEnabled());
    ask.click();
    EXPECT_EQ(fixture.asks, 1) << "a disabled button cannot be pressed";

    model.finishFirstQuestion("  You were fixing the parser.\n", evidence(2), "since 14:02");
    settle();
    EXPECT_EQ(view.shownContent(), FirstQuestionContent::answer);
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::firstAnswer);
    EXPECT_EQ(view.findChild<EyebrowText*>("answerEyebrow")->sourceText(), "First answer");
    EXPECT_EQ(labelText(view, "question"), "What was I working on before this?");
    EXPECT_EQ(labelText(view, "questionDetail"), "From your work since 14:02.");
    EXPECT_EQ(labelText(view, "answerParagraph"), "You were fixing the parser.");
    EXPECT_EQ(pushButton(view, "askFollowUpButton").text(), "Ask follow-up");
    EXPECT_EQ(pushButton(view, "goToConsoleButton").text(), "Go to Trust Console");
    EXPECT_FALSE(isShown(view, "readyContent"));
}

TEST(OnboardingQuestionView, TheAnswerShowsAsAParagraphOrABulletedList) {
    struct Case {
        const char* name;
        std::string answer;
        std::string block;  // "answerParagraph", "answerList" or "" for none
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one line", "You were fixing the parser.", "answerParagraph", {"You were fixing the parser."}},
        {"numbered lines",
         "1. Fixed the parser\n2) Wrote the tests",
         "answerList",
         {"Fixed the parser", "Wrote the tests"}},
        {"bullets and blank lines",
         "- First <b>bold</b>\n\n\u2022 Second & third\r\n",
         "answerList",
         {"First <b>bold</b>", "Second & third"}},
        {"only white space", " \n\t\n ", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestionFixture fixture;
        fixture.viewModel().finishFirstQuestion(c.answer, {}, "");
        OnboardingQuestionView view(fixture.viewModel());
        EXPECT_EQ(view.shownContent(), FirstQuestionContent::answer);
        EXPECT_EQ(isShown(view, "answerParagraph"), c.block == "answerParagraph");
        EXPECT_EQ(isShown(view, "answerList"), c.block == "answerList");
        std::vector<std::string> lines;
        for (const LineSpacedText* line : view.findChildren<LineSpacedText*>()) {
            if (line->objectName() == "answerParagraph" || line->objectName() == "answerLine") {
                lines.push_back(line->plainText().toStdString());
                EXPECT_TRUE(line->textInteractionFlags().testFlag(Qt::TextSelectableByMouse))
                    << "the user can copy it";
            }
        }
        if (c.block == "answerList") {
            EXPECT_EQ(view.findChild<QWidget*>("answerList")->findChildren<QLabel*>("answerBullet").size(),
                      static_cast<qsizetype>(c.lines.size()))
                << "the view draws its own bullets";
        }
        EXPECT_EQ(lines, c.lines);
        // The question, its caption and the actions show whatever the answer holds.
        EXPECT_TRUE(isShown(view, "question"));
        EXPECT_EQ(labelText(view, "questionDetail"), "From your recent analyzed observations.");
        EXPECT_TRUE(isShown(view, "answerActions"));
        EXPECT_FALSE(isShown(view, "evidenceSection")) << "no evidence, no eyebrow and no grid";
    }
}

TEST(OnboardingQuestionView, ShowsSixEvidenceSnippetsUntilAskedForAll) {
    struct Case {
        int count;
        std::vector<std::string> shown;
        std::string more;
    };
    const Case cases[] = {
        {6,
         {"Observation 6", "Observation 5", "Observation 4", "Observation 3", "Observation 2",
          "Observation 1"},
         ""},
        {7,
         {"Observation 7", "Observation 6", "Observation 5", "Observation 4", "Observation 3",
          "Observation 2"},
         "Show 1 more"},
        {9,
         {"Observation 9", "Observation 8", "Observation 7", "Observation 6", "Observation 5",
          "Observation 4"},
         "Show 3 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        QuestionFixture fixture;
        ConsoleViewModel& model = fixture.viewModel();
        model.finishFirstQuestion("Parser work.", evidence(c.count), "");
        OnboardingQuestionView view(model);
        EXPECT_EQ(view.findChild<QWidget*>("evidenceSection")->findChild<EyebrowText*>()->sourceText(),
                  "Evidence");
        EXPECT_EQ(snippetDescriptions(view), c.shown) << "newest first, two a row";
        EXPECT_EQ(view.findChildren<EvidenceSnippet*>().size(), static_cast<qsizetype>(c.shown.size()))
            << "only the snippets that show are made";
        auto* more = view.findChild<QPushButton*>("showMoreButton");
        EXPECT_EQ(more != nullptr ? more->text().toStdString() : "", c.more);
        if (more == nullptr) {
            continue;
        }
        more->click();
        settle();
        EXPECT_TRUE(view.showAllEvidence());
        EXPECT_EQ(snippetDescriptions(view).size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(view.findChild<QPushButton*>("showMoreButton"), nullptr);
        // Another change of the view model redraws the view; all evidence stays open.
        model.selectPrompt("What did I leave unfinished?");
        settle();
        EXPECT_EQ(snippetDescriptions(view).size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(view.findChild<QPushButton*>("showMoreButton"), nullptr);
    }
}

TEST(OnboardingQuestionView, AnEvidenceSnippetShowsTimeAppsAndTwoLinesOfDescription) {
    QuestionFixture fixture;
    const std::string longDescription =
        "Reviewed the pull request for the capture throttling, compared the perceptual hashes of two busy "
        "monitors, wrote down why the churn limit should stay at one frame a second, and then went back to "
        "the parser to finish the last failing case of the table-driven tests.";
    fixture.viewModel().finishFirstQuestion("Parser work.",
                                            {{"a", "16.12.26, 14:01", longDescription, "Apps: Code, Firefox"},
                                             {"b", "16.12.26, 14:05", "Short", ""}},
                                            "");
    OnboardingQuestionView view(fixture.viewModel());
    const QImage image = grabForReview(view, "first-question-answer", kGrabSize);
    const auto snippets = view.findChildren<EvidenceSnippet*>();
    ASSERT_EQ(snippets.size(), 2);
    const EvidenceSnippet& newest = *snippets[0];
    EXPECT_EQ(labelText(newest, "timestamp"), "16.12.26, 14:05");
    EXPECT_EQ(newest.findChild<ClampedText*>("apps"), nullptr) << "no apps, only the time";
    const EvidenceSnippet& oldest = *snippets[1];
    EXPECT_EQ(labelText(oldest, "timestamp"), "16.12.26, 14:01");
    EXPECT_EQ(oldest.findChild<ClampedText*>("apps")->text(), "Apps: Code, Firefox");
    const auto* description = oldest.findChild<ClampedText*>("description");
    EXPECT_EQ(description->text().toStdString(), longDescription);
    const QStringList lines = description->shownLines();
    ASSERT_EQ(lines.size(), 2) << "cut after two lines";
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("\u2026")));
    EXPECT_EQ(description->height(), 2 * QFontMetrics(description->font()).lineSpacing());
    EXPECT_EQ(newest.width(), oldest.width()) << "two equal columns";
    EXPECT_TRUE(colorNear(image, newest.mapTo(&view, QPoint(newest.width() - 4, newest.height() - 4)),
                          OrvalenTheme::cream()));
}

TEST(OnboardingQuestionView, AFailedAnswerOffersTryAgainAndDismiss) {
    struct Case {
        const char* name;
        std::string error;
        std::string message;
    };
    const std::string fallback = "Analysis is still warming up. Keep working normally.";
    const Case cases[] = {
        {"empty", "", fallback},
        {"blank", "  \n\t ", fallback},
        {"trimmed", "   The model timed out.\n", "The model timed out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestionFixture fixture;
        ConsoleViewModel& model = fixture.viewModel();
        model.failFirstQuestion(c.error);
        OnboardingQuestionView view(model);
        EXPECT_EQ(view.shownContent(), FirstQuestionContent::failed);
        const auto* card = view.findChild<EditorialCard*>("failedContent");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->tone(), StatusTone::warning);
        EXPECT_EQ(card->findChild<EyebrowText*>("recoveryEyebrow")->sourceText(), "Try again");
        EXPECT_EQ(labelText(*card, "recoveryTitle"), "The first answer did not finish.");
        EXPECT_EQ(labelText(*card, "recoveryMessage").toStdString(), c.message);
        QPushButton& tryAgain = pushButton(*card, "recoveryPrimaryButton");
        EXPECT_EQ(tryAgain.text(), "Try again");
        EXPECT_TRUE(tryAgain.isEnabled()) << "never disabled, even without an ask callback";
        tryAgain.click();  // no callback: nothing happens
        settle();
        EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::failed);
    }

    QuestionFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    fixture.installAsk();
    model.failFirstQuestion("The model timed out.");
    OnboardingQuestionView view(model);
    const QImage image = grabForReview(view, "first-question-failed", kGrabSize);
    const auto* card = view.findChild<EditorialCard*>("failedContent");
    EXPECT_TRUE(
        colorNear(image, card->mapTo(&view, QPoint(card->width() / 2, 4)), OrvalenTheme::parchment()));
    const QPushButton& primary = pushButton(*card, "recoveryPrimaryButton");
    EXPECT_TRUE(
        colorNear(image, primary.mapTo(&view, QPoint(3, primary.height() / 2)), OrvalenTheme::terracotta()));
    pushButton(*card, "recoveryPrimaryButton").click();
    settle();
    EXPECT_EQ(fixture.asks, 1);
    EXPECT_EQ(view.shownContent(), FirstQuestionContent::ready) << "asking again shows the progress";
    EXPECT_EQ(labelText(view, "askTitle"), "Answering\u2026");
}

TEST(OnboardingQuestionView, NotEnoughContextOffersOnlyDismiss) {
    QuestionFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    int dismissed = 0;
    model.onDismissOnboarding = [&] { ++dismissed; };
    model.markFirstQuestionUnavailable(
        "Orvalen is still building enough recent analyzed observations. Try again in a few minutes.");
    OnboardingQuestionView view(model);
    const auto* card = view.findChild<EditorialCard*>("unavailableContent");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<EyebrowText*>("recoveryEyebrow")->sourceText(), "Still warming");
    EXPECT_EQ(labelText(*card, "recoveryTitle"), "Not enough context yet.");
    EXPECT_EQ(
        labelText(*card, "recoveryMessage"),
        "Orvalen is still building enough local work memory. Keep working and check the tray again in a "
        "few minutes.");
    EXPECT_EQ(card->findChild<QPushButton*>("recoveryPrimaryButton"), nullptr);
    EXPECT_EQ(card->findChildren<QPushButton*>().size(), 1);
    pushButton(*card, "recoveryDismissButton").click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::dismissed);
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::running);
    EXPECT_EQ(fixture.model.defaults.values.at(kOnboardingOutcomeKey), "dismissed");
}

TEST(OnboardingQuestionView, TheFirstAnswerStaysWhileALaterQuestionRunsOrFails) {
    QuestionFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    model.finishFirstQuestion("You were fixing the parser.", evidence(3), "");
    OnboardingQuestionView view(model);
    model.startFirstQuestion();
    settle();
    EXPECT_EQ(view.shownContent(), FirstQuestionContent::answer);
    EXPECT_EQ(labelText(view, "questionDetail"), "Packaging recent observations\u2026");
    EXPECT_FALSE(isShown(view, "answerParagraph"));
    EXPECT_FALSE(isShown(view, "answerList"));
    EXPECT_FALSE(isShown(view, "evidenceSection"));
    EXPECT_TRUE(isShown(view, "answerActions"));

    model.failFirstQuestion("The model timed out.");
    settle();
    EXPECT_EQ(view.shownContent(), FirstQuestionContent::answer) << "never the failed card in this stage";
    EXPECT_EQ(view.findChild<QWidget*>("failedContent"), nullptr);
    EXPECT_EQ(labelText(view, "questionDetail"), "Couldn\u2019t answer from recent observations right now.");
}

TEST(OnboardingQuestionView, TheAnswerLeadsToTheConsoleOrItsRecipes) {
    QuestionFixture fixture;
    ConsoleViewModel& model = fixture.viewModel();
    model.finishFirstQuestion("You were fixing the parser.", {}, "");
    OnboardingQuestionView view(model);
    // Without the recorder's callbacks both do nothing.
    pushButton(view, "askFollowUpButton").click();
    pushButton(view, "goToConsoleButton").click();
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::firstAnswer);

    std::vector<std::string> calls;
    model.onOpenLearningCenter = [&] { calls.push_back("learn"); };
    model.onOpenTrustConsole = [&] { calls.push_back("console"); };
    pushButton(view, "askFollowUpButton").click();
    pushButton(view, "goToConsoleButton").click();
    EXPECT_EQ(calls, (std::vector<std::string>{"learn", "console"}));
    const QImage image = grabForReview(view, "first-question-actions", kGrabSize);
    const QPushButton& followUp = pushButton(view, "askFollowUpButton");
    EXPECT_TRUE(colorNear(image, followUp.mapTo(&view, QPoint(3, followUp.height() / 2)),
                          OrvalenTheme::terracotta()));
}

}  // namespace
}  // namespace orvalen::console
