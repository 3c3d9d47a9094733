// LearningCenterViewTests.cpp: the Learn page drawn offscreen: its texts in order, the three cards
// side by side with wrapped details, the prompts with a divider between each two, the tones of its
// surfaces (sampled pixels), its scrolling, and that clicking changes nothing. Also the page in the
// console window.
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleViews/LearningCenterView.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <Console/ConsoleRootView.h>
#include <Console/ConsoleWindowController.h>

#include <ConsolePages/Tests/ConsoleFakes.h>
#include "WidgetTesting.h"

#include <ConsolePages/LearningCenterPresenter.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace orvalen::console {
namespace {

using namespace std::chrono_literals;
using consolepages::LearningCenterPresenter;
using testing::blended;
using testing::colorNear;
using testing::grabForReview;
using testing::labelText;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* child(const QWidget& parent, const QString& name) {
    return parent.findChild<QWidget*>(name);
}

QRect geometryIn(const QWidget& page, const QWidget& widget) {
    return QRect(widget.mapTo(&page, QPoint(0, 0)), widget.size());
}

TEST(LearningCenterView, ShowsTheTitleTheCardsAndThePromptsInOrder) {
    testing::widgetApplication();
    LearningCenterView page;
    const QImage image = grabForReview(page, "learn-page", {700, 640});

    EXPECT_EQ(page.objectName(), "LearningCenterView");
    EXPECT_EQ(labelText(page, "title"), "Agent Memory");
    EXPECT_EQ(page.findChild<EyebrowText*>("workflowsEyebrow")->sourceText(), "Start with a workflow");
    EXPECT_EQ(page.findChild<EyebrowText*>("workflowsEyebrow")->text(), "START WITH A WORKFLOW");
    EXPECT_EQ(page.findChild<EyebrowText*>("recipesEyebrow")->sourceText(), "Agent memory recipes");

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QWidget* card = child(page, QStringLiteral("learningCard%1").arg(i));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(labelText(*card, "jobTitle"), qs(LearningCenterPresenter::kJobs[i].title));
        EXPECT_EQ(labelText(*card, "jobDetail"), qs(LearningCenterPresenter::kJobs[i].detail));
    }
    EXPECT_EQ(labelText(*child(page, "learningCard0"), "jobTitle"), "Prime an agent");
    EXPECT_EQ(labelText(*child(page, "learningCard2"), "jobTitle"), "Reconstruct decisions");

    const QWidget* recipes = child(page, "recipesCard");
    ASSERT_NE(recipes, nullptr);
    std::vector<QRect> rows;
    for (int i = 0; i < 4; ++i) {
        const QWidget* row = child(*recipes, QStringLiteral("promptRow%1").arg(i));
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(labelText(*row, "prompt"), qs(LearningCenterPresenter::kPrompts[i]));
        EXPECT_NE(child(*row, "quoteBubble"), nullptr);
        rows.push_back(geometryIn(page, *row));
    }
    EXPECT_EQ(labelText(*child(*recipes, "promptRow0"), "prompt"),
              "What should my agent know before I continue this repo?");
    const QList<QWidget*> dividers = recipes->findChildren<QWidget*>("divider");
    ASSERT_EQ(dividers.size(), 3) << "one between each two prompts";
    for (int i = 0; i < 3; ++i) {
        const QRect divider = geometryIn(page, *dividers[i]);
        EXPECT_EQ(divider.top() - rows[i].bottom() - 1, 10) << "10 above divider " << i;
        EXPECT_EQ(rows[i + 1].top() - divider.bottom() - 1, 10) << "10 below divider " << i;
    }
    const QRect card = geometryIn(page, *recipes);
    EXPECT_EQ(card.bottom() - rows[3].bottom(), 16) << "no divider after the last prompt, only the padding";

    EXPECT_TRUE(colorNear(image, {3, 3}, OrvalenTheme::cream()));
    const QRect firstCard = geometryIn(page, *child(page, "learningCard0"));
    EXPECT_TRUE(colorNear(image, {firstCard.right() - 4, firstCard.bottom() - 4}, OrvalenTheme::parchment()));
    const QRect divider = geometryIn(page, *dividers[0]);
    EXPECT_TRUE(
        colorNear(image, divider.center(), blended(OrvalenTheme::divider(), OrvalenTheme::parchment())));
    // The bubble's stroke: its darkest pixel is the muted ink over parchment.
    const QRect bubble = geometryIn(page, *child(*recipes, "quoteBubble"));
    QPoint darkest = bubble.topLeft();
    for (int y = bubble.top(); y <= bubble.bottom(); ++y) {
        for (int x = bubble.left(); x <= bubble.right(); ++x) {
            if (image.pixelColor(x, y).lightness() < image.pixelColor(darkest).lightness()) {
                darkest = {x, y};
            }
        }
    }
    EXPECT_TRUE(colorNear(image, darkest, OrvalenTheme::inkMuted(), 24));
    EXPECT_GT(bubble.left() - geometryIn(page, *child(*recipes, "prompt")).right(), 16)
        << "the spacer's least width";
}

TEST(LearningCenterView, ANarrowWindowKeepsTheCardsSideBySideAndWrapsTheirDetails) {
    testing::widgetApplication();
    LearningCenterView page;
    grabForReview(page, "learn-page-narrow", {520, 360});
    std::vector<QRect> cards;
    for (int i = 0; i < 3; ++i) {
        cards.push_back(geometryIn(page, *child(page, QStringLiteral("learningCard%1").arg(i))));
    }
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(cards[i].top(), cards[0].top()) << "one row";
        EXPECT_NEAR(cards[i].width(), cards[0].width(), 1) << "equal shares";
        EXPECT_EQ(cards[i].left() - cards[i - 1].right() - 1, 12);
        EXPECT_GE(cards[i].height(), 118 + 32);
    }
    const auto* detail = child(page, "learningCard1")->findChild<QLabel*>("jobDetail");
    EXPECT_GE(detail->height(), 4 * QFontMetrics(detail->font()).height()) << "wrapped, not cut off";

    const auto* scroll = page.findChild<QScrollArea*>("pageScroll");
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "taller than the window: it scrolls";
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
}

TEST(LearningCenterView, DetailLinesStandTwoPixelsFurtherApartThanPlainText) {
    testing::widgetApplication();
    LearningCenterView page;
    grabForReview(page, "learn-page", {700, 640});
    const auto* detail = child(page, "learningCard0")->findChild<QLabel*>("jobDetail");
    QLabel plain(labelText(*child(page, "learningCard0"), "jobDetail"));
    plain.setFont(detail->font());
    plain.setWordWrap(true);
    const int width = 120;  // several lines
    const int lines = plain.heightForWidth(width) / QFontMetrics(plain.font()).lineSpacing();
    ASSERT_GE(lines, 3);
    EXPECT_EQ(detail->heightForWidth(width) - plain.heightForWidth(width), 2 * (lines - 1));
}

TEST(LearningCenterView, ClickingACardOrAPromptChangesNothing) {
    testing::widgetApplication();
    LearningCenterView page;
    const QImage before = grabForReview(page, "learn-page", {700, 640});
    QTest::mouseClick(child(page, "learningCard1"), Qt::LeftButton);
    QTest::mouseClick(child(page, "promptRow2"), Qt::LeftButton);
    QTest::mouseClick(child(page, "promptRow2")->findChild<QLabel*>("prompt"), Qt::LeftButton);
    testing::settle();
    EXPECT_EQ(page.grab().toImage().convertToFormat(QImage::Format_ARGB32), before);
}

TEST(LearningCenterView, TheConsoleShowsItForTheLearnSection) {
    testing::ModelFixture model{"activated"};
    ConsoleWindowController controller(*model.model, {applicationVersionText("1.4.0", "123"), 0ms});
    controller.open();
    model.model->setNavigation(Navigation::learn);
    testing::settle();
    QWidget* page = controller.window()->findChild<ConsoleRootView*>()->currentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(qobject_cast<LearningCenterView*>(page), nullptr) << "not the placeholder";
}

}  // namespace
}  // namespace orvalen::console
