// MarkdownRendererTests.cpp: markdown as the console draws it, checked in the rendered document
// (fonts, colours, margins, tables, lists of each element) and in sampled pixels of the grabbed
// view: headings, inline code, code blocks, quotes, tables and task lists in the theme; links and
// images that are never resolved or loaded; raw HTML shown as text; and hostile input (deep
// nesting, invalid UTF-8) that still gives a view.
#include <ConsoleMarkdown/MarkdownRenderer.cmark.adapter.h>
#include <ConsoleMarkdown/MarkdownRichText.h>
#include <ConsoleMarkdown/MarkdownView.h>
#include <ConsoleWidgets/OrvalenTheme.h>

#include "WidgetTesting.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orvalen::console {
namespace {

using testing::colorNear;
using testing::grabForReview;

// One rendered view, owned by the test.
struct Rendered {
    std::unique_ptr<QWidget> widget;
    MarkdownView* view = nullptr;

    explicit Rendered(std::string_view markdown) {
        testing::widgetApplication();
        widget.reset(MarkdownRendererFactory::makeDefault()->render(markdown, nullptr));
        view = dynamic_cast<MarkdownView*>(widget.get());
    }
    QTextDocument& document() const { return *view->document(); }
    // The cursor over the first occurrence of `text`; fails the test when there is none.
    QTextCursor find(const QString& text) const {
        QTextCursor cursor = document().find(text);
        EXPECT_FALSE(cursor.isNull()) << "no \"" << text.toStdString() << "\" in the document";
        return cursor;
    }
    // The character format of the first character of `text`.
    QTextCharFormat formatOf(const QString& text) const {
        QTextCursor cursor = find(text);
        QTextCursor at(&document());
        at.setPosition(cursor.selectionStart() + 1);
        return at.charFormat();
    }
};

QString family(const QTextCharFormat& format) {
    return QFontInfo(format.font()).family();
}

// Whether the face the format draws with gives narrow and wide letters one advance, as a reader
// sees a monospaced face. (QFontInfo::fixedPitch() only repeats what fontconfig says of the face,
// and it does not call every monospaced face fixed-pitch.)
::testing::AssertionResult drawsMonospaced(const QTextCharFormat& format) {
    const QFontMetricsF metrics(format.font());
    const qreal narrow = metrics.horizontalAdvance(QStringLiteral("iiii"));
    const qreal wide = metrics.horizontalAdvance(QStringLiteral("WWWW"));
    if (narrow > 0 && narrow == wide) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << family(format).toStdString() << " draws \"iiii\" " << narrow
                                         << " px and \"WWWW\" " << wide << " px wide";
}

// The size the style gave, in pixels (the format keeps it as given).
int pixelSize(const QTextCharFormat& format) {
    return format.property(QTextFormat::FontPixelSize).toInt();
}

// Rich text keeps 8 bits a channel; the theme's colours have more.
::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected) {
    if (actual.rgba() == expected.rgba()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                         << expected.name(QColor::HexArgb).toStdString();
}

Qt::Alignment horizontalAlignment(const QTextCursor& cursor) {
    return cursor.block().blockFormat().alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
}

TEST(MarkdownRenderer, HeadingsOneAndTwoShareTheirFaceAndDifferInMarginsOnly) {
    const Rendered rendered("# Title one\n\n## Title two\n\n### Title three\n\nBody text.\n");
    ASSERT_NE(rendered.view, nullptr) << "the view is a MarkdownView";
    const QTextCharFormat one = rendered.formatOf(QStringLiteral("Title one"));
    const QTextCharFormat two = rendered.formatOf(QStringLiteral("Title two"));
    const QTextCharFormat three = rendered.formatOf(QStringLiteral("Title three"));
    const QTextCharFormat body = rendered.formatOf(QStringLiteral("Body text"));

    EXPECT_EQ(family(one), QFontInfo(OrvalenTheme::titleFont()).family());
    EXPECT_EQ(family(one), family(two));
    EXPECT_EQ(pixelSize(one), 17);
    EXPECT_EQ(pixelSize(two), 17);
    EXPECT_EQ(QFontInfo(one.font()).pixelSize(), QFontInfo(two.font()).pixelSize())
        << "drawn the same size too";
    EXPECT_EQ(rendered.view->cursorRect(rendered.find(QStringLiteral("Title one"))).height(),
              rendered.view->cursorRect(rendered.find(QStringLiteral("Title two"))).height());
    EXPECT_EQ(one.font().weight(), QFont::DemiBold);
    EXPECT_EQ(two.font().weight(), QFont::DemiBold);
    EXPECT_TRUE(sameColor(one.foreground().color(), OrvalenTheme::ink()));
    EXPECT_TRUE(sameColor(two.foreground().color(), OrvalenTheme::ink()));

    const QTextBlockFormat oneBlock = rendered.find(QStringLiteral("Title one")).block().blockFormat();
    const QTextBlockFormat twoBlock = rendered.find(QStringLiteral("Title two")).block().blockFormat();
    const QTextBlockFormat threeBlock = rendered.find(QStringLiteral("Title three")).block().blockFormat();
    const QTextBlockFormat bodyBlock = rendered.find(QStringLiteral("Body text")).block().blockFormat();
    EXPECT_EQ(std::pair(oneBlock.topMargin(), oneBlock.bottomMargin()), std::pair(16.0, 8.0));
    EXPECT_EQ(std::pair(twoBlock.topMargin(), twoBlock.bottomMargin()), std::pair(12.0, 6.0));
    EXPECT_EQ(std::pair(threeBlock.topMargin(), threeBlock.bottomMargin()), std::pair(8.0, 4.0));
    EXPECT_EQ(std::pair(bodyBlock.topMargin(), bodyBlock.bottomMargin()), std::pair(4.0, 4.0));

    EXPECT_TRUE(sameColor(three.foreground().color(), OrvalenTheme::terracotta()));
    EXPECT_EQ(pixelSize(three), 15);
    EXPECT_EQ(family(three), family(one)) << "the serif face";
    EXPECT_EQ(family(body), QFontInfo(OrvalenTheme::bodyFont()).family());
    EXPECT_EQ(pixelSize(body), 13);
    EXPECT_TRUE(sameColor(body.foreground().color(), OrvalenTheme::ink()));
    grabForReview(*rendered.view, "markdown-headings", {520, 220});
}

TEST(MarkdownRenderer, InlineCodeIsMonospacedTerracottaOnHalfParchment) {
    const Rendered rendered(
        "Run `orvalen-query today` now, **firmly** and *gently*, ~~not~~ so.\n\n# See `code`\n");
    const QTextCharFormat code = rendered.formatOf(QStringLiteral("orvalen-query"));
    EXPECT_TRUE(drawsMonospaced(code));
    EXPECT_EQ(family(code), QFontInfo(OrvalenTheme::monospaceFont(11)).family()) << "the theme's face";
    EXPECT_EQ(pixelSize(code), 11) << "0.85 of the paragraph's 13";
    EXPECT_TRUE(sameColor(code.foreground().color(), OrvalenTheme::terracotta()));
    const QColor background = code.background().color();
    EXPECT_EQ(background.rgb(), OrvalenTheme::parchment().rgb());
    EXPECT_NEAR(background.alphaF(), 0.5, 0.01);
    EXPECT_EQ(pixelSize(rendered.formatOf(QStringLiteral("code"))), 14) << "0.85 of the heading's 17";

    EXPECT_EQ(rendered.formatOf(QStringLiteral("firmly")).font().weight(), QFont::Bold);
    EXPECT_TRUE(rendered.formatOf(QStringLiteral("gently")).font().italic());
    EXPECT_TRUE(rendered.formatOf(QStringLiteral("not")).font().strikeOut());
    EXPECT_EQ(rendered.document().toPlainText(),
              "Run orvalen-query today now, firmly and gently, not so.\nSee code");
}

TEST(MarkdownRenderer, CodeBlockIsAPaddedCellOnParchment) {
    const Rendered rendered("Before\n\n```swift\nlet x = 1 < 2\n  indented()\n```\n\nAfter\n");
    const QTextCursor code = rendered.find(QStringLiteral("let x = 1 < 2"));
    QTextTable* table = code.currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 1);
    EXPECT_EQ(table->columns(), 1);
    EXPECT_TRUE(sameColor(table->format().background().color(), OrvalenTheme::parchment()));
    EXPECT_DOUBLE_EQ(table->format().cellPadding(), 12);
    EXPECT_DOUBLE_EQ(table->format().topMargin(), 8);
    EXPECT_DOUBLE_EQ(table->format().bottomMargin(), 8);
    EXPECT_TRUE(drawsMonospaced(rendered.formatOf(QStringLiteral("let x"))));
    EXPECT_FALSE(rendered.find(QStringLiteral("  indented()")).isNull()) << "white space kept";

    const QImage image = grabForReview(*rendered.view, "markdown-code-block", {420, 160});
    const QRect cell = rendered.view->cursorRect(code);
    EXPECT_TRUE(colorNear(image, {rendered.view->width() - 4, cell.center().y()}, OrvalenTheme::parchment()));
}

TEST(MarkdownRenderer, BlockQuoteHasATerracottaBarOnCream) {
    const Rendered rendered("> Quoted words\n> that go on.\n\nAfter the quote.\n");
    const QTextCursor quoted = rendered.find(QStringLiteral("Quoted words"));
    QTextTable* table = quoted.currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns(), 2);
    const QTextTableCellFormat bar = table->cellAt(0, 0).format().toTableCellFormat();
    const QTextTableCellFormat content = table->cellAt(0, 1).format().toTableCellFormat();
    EXPECT_TRUE(sameColor(bar.background().color(), OrvalenTheme::terracotta()));
    EXPECT_TRUE(sameColor(table->format().background().color(), OrvalenTheme::cream()));
    EXPECT_DOUBLE_EQ(content.leftPadding(), 12);
    EXPECT_EQ(table->format().columnWidthConstraints().at(0), QTextLength(QTextLength::FixedLength, 3));
    EXPECT_DOUBLE_EQ(table->format().topMargin(), 8);
    EXPECT_DOUBLE_EQ(table->format().bottomMargin(), 8);
    EXPECT_EQ(rendered.find(QStringLiteral("After the quote")).currentTable(), nullptr);

    const QImage image = grabForReview(*rendered.view, "markdown-quote", {420, 140});
    const QRect line = rendered.view->cursorRect(quoted);
    const int y = line.center().y();
    // The bar, 3 px, then the quote's cream up to the text 12 px further in.
    const int barX = static_cast<int>(table->format().leftMargin()) + 1;
    EXPECT_TRUE(colorNear(image, {barX, y}, OrvalenTheme::terracotta()));
    EXPECT_TRUE(colorNear(image, {barX + 6, y}, OrvalenTheme::cream()));
    EXPECT_GE(line.left(), barX - 1 + 3 + 12 - 1) << "text 12 px in from the bar";
}

TEST(MarkdownRenderer, TablesKeepHeaderCellsAndColumnAlignment) {
    const Rendered rendered("| App | Minutes |\n|:----|--------:|\n| Code | 42 |\n| Safari | 7 |\n");
    const QTextCursor header = rendered.find(QStringLiteral("Minutes"));
    QTextTable* table = header.currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 3);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(rendered.formatOf(QStringLiteral("Minutes")).font().weight(), QFont::Bold) << "a header cell";
    EXPECT_NE(rendered.formatOf(QStringLiteral("Safari")).font().weight(), QFont::Bold);
    EXPECT_EQ(horizontalAlignment(rendered.find(QStringLiteral("42"))), Qt::AlignRight);
    EXPECT_EQ(horizontalAlignment(rendered.find(QStringLiteral("Safari"))), Qt::AlignLeft);
    grabForReview(*rendered.view, "markdown-table", {420, 140});
}

TEST(MarkdownRenderer, TaskItemsShowBoxesInsteadOfBullets) {
    const Rendered rendered(
        "- [x] Ship the parser\n- [ ] Write the notes\n\n1. first\n2. second\n3. third\n");
    EXPECT_FALSE(rendered.find(QStringLiteral("\u2611 Ship the parser")).isNull());
    EXPECT_FALSE(rendered.find(QStringLiteral("\u2610 Write the notes")).isNull());
    QTextList* tasks = rendered.find(QStringLiteral("Ship the parser")).currentList();
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(tasks->count(), 2);
    EXPECT_EQ(tasks->format().style(), QTextListFormat::ListStyleUndefined) << "no bullet beside the box";
    QTextList* numbered = rendered.find(QStringLiteral("second")).currentList();
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered->format().style(), QTextListFormat::ListDecimal);
    // A middle item: the first and last also carry the list's own margin.
    const QTextBlockFormat item = rendered.find(QStringLiteral("second")).block().blockFormat();
    EXPECT_EQ(std::pair(item.topMargin(), item.bottomMargin()), std::pair(2.0, 2.0));
    grabForReview(*rendered.view, "markdown-tasks", {420, 140});
}

TEST(MarkdownRenderer, LooseTaskItemsPutTheBoxInTheirFirstParagraph) {
    const Rendered rendered("- [x] Done\n\n  More about it.\n\n- [ ] Open\n");
    EXPECT_FALSE(rendered.find(QStringLiteral("\u2611 Done")).isNull());
    EXPECT_FALSE(rendered.find(QStringLiteral("\u2610 Open")).isNull());
    EXPECT_TRUE(rendered.document().find(QStringLiteral("\u2611 More")).isNull());
    EXPECT_TRUE(rendered.document().find(QStringLiteral("\u2610 More")).isNull());
}

TEST(MarkdownRenderer, LinksAndImagesAreNeverResolvedOrLoaded) {
    const Rendered rendered(
        "See [the guide](docs/guide.md), [home](https://example.org/a?b=1&c=2) and <https://orvalen.dev>.\n\n"
        "![A screenshot](shots/frame.png) and ![remote](https://example.org/x.png)\n");
    EXPECT_EQ(rendered.formatOf(QStringLiteral("the guide")).anchorHref(), "docs/guide.md");
    EXPECT_EQ(rendered.formatOf(QStringLiteral("home")).anchorHref(), "https://example.org/a?b=1&c=2");
    EXPECT_EQ(rendered.formatOf(QStringLiteral("orvalen.dev")).anchorHref(), "https://orvalen.dev");
    EXPECT_TRUE(rendered.view->source().isEmpty()) << "no base address";
    EXPECT_TRUE(rendered.view->searchPaths().isEmpty());
    EXPECT_FALSE(rendered.view->openLinks());
    EXPECT_FALSE(rendered.view->openExternalLinks());
    // Images show their description; nothing was asked for, from disk or network.
    EXPECT_FALSE(rendered.find(QStringLiteral("A screenshot")).isNull());
    EXPECT_TRUE(rendered.formatOf(QStringLiteral("A screenshot")).font().italic());
    grabForReview(*rendered.view, "markdown-links", {520, 120});
    EXPECT_EQ(rendered.view->refusedResourceCount(), 0);
    EXPECT_TRUE(
        rendered.view->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/passwd")))
            .isNull());
}

TEST(MarkdownRenderer, RawHtmlIsShownAsWrittenNeverInterpreted) {
    const Rendered rendered(
        "Inline <b>bold?</b> and <img src=\"file:///etc/passwd\">.\n\n<div "
        "onclick=\"x()\">\nblock\n</div>\n");
    const QString text = rendered.document().toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("<b>bold?</b>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<img src=\"file:///etc/passwd\">")));
    EXPECT_TRUE(text.contains(QStringLiteral("<div onclick=\"x()\">")));
    EXPECT_NE(rendered.formatOf(QStringLiteral("bold?")).font().weight(), QFont::Bold);
    EXPECT_EQ(rendered.view->refusedResourceCount(), 0);
}

TEST(MarkdownRenderer, AnyTextGivesAView) {
    struct Case {
        const char* name;
        std::string markdown;
        QString expectedText;  // contained in the document's text
    };
    const Case cases[] = {
        {"empty", "", QString()},
        {"only blank lines", "\n\n   \n", QString()},
        {"unclosed fence", "```\nnever closed", QStringLiteral("never closed")},
        {"broken table", "| a |\n|---|---|\n| b |", QStringLiteral("b")},
        {"invalid UTF-8", "bad \xff\xfe byte", QStringLiteral("bad \uFFFD\uFFFD byte")},
        {"NUL byte", std::string("nul\0here", 8), QStringLiteral("nul\uFFFDhere")},
        {"deep quotes", std::string(5000, '>') + " deep", QStringLiteral("deep")},
        {"deep lists",
         [] {
             std::string text;
             for (int i = 0; i < 400; ++i) {
                 text += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- level\n";
             }
             return text + std::string(800, ' ') + "- bottom\n";
         }(),
         QStringLiteral("bottom")},
        {"deep emphasis", std::string(3000, '*') + "x" + std::string(3000, '*'), QStringLiteral("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered rendered(c.markdown);
        ASSERT_NE(rendered.view, nullptr);
        const QString text = rendered.document().toPlainText();
        if (c.expectedText.isEmpty()) {
            EXPECT_TRUE(text.trimmed().isEmpty()) << text.toStdString();
        } else {
            EXPECT_TRUE(text.contains(c.expectedText)) << text.left(200).toStdString();
        }
    }
}

TEST(MarkdownRichText, DeepQuotesAndListsStopNestingAtTheLimit) {
    MarkdownTheme theme;
    const std::string html = markdownToRichText(std::string(200, '>') + " deep\n", theme);
    std::size_t tables = 0;
    for (std::size_t at = html.find("<table"); at != std::string::npos; at = html.find("<table", at + 1)) {
        ++tables;
    }
    EXPECT_EQ(tables, static_cast<std::size_t>(kMaximumMarkdownNesting));
    std::string list;
    for (int i = 0; i < 40; ++i) {
        list += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- level " + std::to_string(i) + "\n";
    }
    const std::string listHtml = markdownToRichText(list, theme);
    std::size_t lists = 0;
    for (std::size_t at = listHtml.find("<ul"); at != std::string::npos; at = listHtml.find("<ul", at + 1)) {
        ++lists;
    }
    EXPECT_EQ(lists, static_cast<std::size_t>(kMaximumMarkdownNesting));
    EXPECT_NE(listHtml.find("level 39"), std::string::npos) << "the deeper items are still there";
}

}  // namespace
}  // namespace orvalen::console
