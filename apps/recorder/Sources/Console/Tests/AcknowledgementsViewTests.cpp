// AcknowledgementsViewTests.cpp: the acknowledgements page drawn offscreen over a catalogue made
// for the test and over the recorder's own: sections by category, rows, badges in their colours,
// and rows that open to their notice one at a time.
#include <ConsoleViews/AcknowledgementsView.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <Platform/ContrastRatio.h>

#include "WidgetTesting.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

namespace orvalen::console {
namespace {

using consolepages::DependencyCategory;
using consolepages::DependencyGroup;
using consolepages::LicenseBadgeColour;
using testing::colorNear;
using testing::grabForReview;
using testing::isShown;
using testing::labelText;
using testing::settle;

std::vector<DependencyGroup> sampleCatalogue() {
    std::string longNotice;
    for (int line = 0; line < 80; ++line) {
        longNotice += "Permission is hereby granted, line " + std::to_string(line) + "\n";
    }
    return {
        {DependencyCategory::native,
         {{"a", "Qt", "6.4.2", "LGPL-3.0", "Qt notice", std::string("The Qt Company"), std::nullopt, {}},
          {"b", "SQLite", "3.40", "Public Domain", "SQLite notice", std::nullopt, std::nullopt, {}}}},
        {DependencyCategory::python,
         {{"c", "mlx", "0.29", "MIT", longNotice, std::string("Apple"), std::nullopt, {}}}},
    };
}

QWidget* row(const QWidget& page, const char* id) {
    return page.findChild<QWidget*>(QStringLiteral("row:%1").arg(QString::fromUtf8(id)));
}

TEST(AcknowledgementsView, ListsTheCategoriesWithEntriesAndTheirRows) {
    testing::widgetApplication();
    const std::vector<DependencyGroup> catalogue = sampleCatalogue();
    AcknowledgementsView page(catalogue);
    const QImage image = grabForReview(page, "acknowledgements-page", {640, 480});
    EXPECT_EQ(labelText(page, "title"), "Acknowledgements");
    QStringList categories;
    for (const QLabel* label : page.findChildren<QLabel*>("category")) {
        categories << label->text();
    }
    EXPECT_EQ(categories, QStringList({"Native (C++ libraries)", "Python (MLX Bridge)"}))
        << "no empty sections";
    EXPECT_EQ(labelText(*row(page, "a"), "name"), "Qt");
    EXPECT_EQ(labelText(*row(page, "a"), "version"), "6.4.2");
    EXPECT_EQ(labelText(*row(page, "a"), "author"), "The Qt Company");
    EXPECT_EQ(row(page, "b")->findChild<QLabel*>("author"), nullptr) << "no author, no line";
    EXPECT_EQ(labelText(*row(page, "b"), "badge"), "Public Domain");
    EXPECT_FALSE(isShown(page, "notice"));
    EXPECT_EQ(labelText(page, "footer"),
              "Orvalen captures your screen locally. No data leaves your computer.");
    EXPECT_TRUE(colorNear(image, {3, 3}, OrvalenTheme::cream()));
    const QWidget* qtRow = row(page, "a");
    EXPECT_TRUE(
        colorNear(image, qtRow->mapTo(&page, QPoint(qtRow->width() / 2, 3)), OrvalenTheme::parchment()));
}

TEST(AcknowledgementsView, BadgeColoursFollowTheLicence) {
    struct Case {
        LicenseBadgeColour colour;
        QColor expected;
    };
    const Case cases[] = {
        {LicenseBadgeColour::olive, OrvalenTheme::olive()},
        {LicenseBadgeColour::gold, OrvalenTheme::gold()},
        {LicenseBadgeColour::terracotta, OrvalenTheme::terracotta()},
        {LicenseBadgeColour::inkHalf, withOpacity(OrvalenTheme::ink(), 0.5)},
        {LicenseBadgeColour::inkFaint, withOpacity(OrvalenTheme::ink(), 0.3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(badgeColor(c.colour), c.expected) << static_cast<int>(c.colour);
    }
    EXPECT_NEAR(badgeColor(LicenseBadgeColour::standardGreen).alphaF(), 0.7, 0.01);
    EXPECT_GT(badgeColor(LicenseBadgeColour::standardGreen).green(),
              badgeColor(LicenseBadgeColour::standardGreen).red());
}

TEST(AcknowledgementsView, EveryBadgesTextReadsOnItsTint) {
    for (const LicenseBadgeColour colour :
         {LicenseBadgeColour::olive, LicenseBadgeColour::gold, LicenseBadgeColour::terracotta,
          LicenseBadgeColour::inkHalf, LicenseBadgeColour::inkFaint, LicenseBadgeColour::standardGreen}) {
        SCOPED_TRACE(static_cast<int>(colour));
        const QColor badge = badgeColor(colour);
        const QColor tint = testing::blended(withOpacity(badge, 0.1), OrvalenTheme::parchment());
        // 4.5 is the ratio small text needs to be read comfortably.
        EXPECT_GE(platform::contrastRatio(badgeTextColor(badge), tint), 4.5);
    }
}

TEST(AcknowledgementsView, ATapOpensOneNoticeAtATime) {
    testing::widgetApplication();
    const std::vector<DependencyGroup> catalogue = sampleCatalogue();
    AcknowledgementsView page(catalogue);
    grabForReview(page, "acknowledgements-closed", {640, 480});
    QTest::mouseClick(row(page, "a"), Qt::LeftButton);
    settle();
    EXPECT_EQ(labelText(page, "notice"), "Qt notice");
    EXPECT_EQ(labelText(*row(page, "a"), "chevron"), "\u2303");

    QTest::mouseClick(row(page, "c"), Qt::LeftButton);
    settle();
    EXPECT_EQ(page.findChildren<QLabel*>("notice").size(), 1) << "opening one closes the other";
    EXPECT_TRUE(labelText(page, "notice").startsWith("Permission is hereby granted, line 0"));
    const QImage image = grabForReview(page, "acknowledgements-open", {640, 700});
    EXPECT_FALSE(image.isNull());
    EXPECT_LE(page.findChild<QScrollArea*>("noticeScroll")->height(), 200)
        << "a long notice scrolls in its box";

    QTest::mouseClick(row(page, "c"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(isShown(page, "notice")) << "a tap on the open one closes it";
}

TEST(AcknowledgementsView, ShowsTheRecordersOwnCatalogue) {
    testing::widgetApplication();
    AcknowledgementsView page;
    EXPECT_FALSE(page.findChildren<QLabel*>("category").isEmpty());
    EXPECT_FALSE(page.findChildren<QLabel*>("badge").isEmpty());
}

}  // namespace
}  // namespace orvalen::console
