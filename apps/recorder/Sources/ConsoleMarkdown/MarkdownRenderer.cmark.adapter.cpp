// MarkdownRenderer.cmark.adapter.cpp: see MarkdownRenderer.cmark.adapter.h.
#include "MarkdownRenderer.cmark.adapter.h"

#include "MarkdownRichText.h"
#include "MarkdownView.h"
#include <ConsoleWidgets/OrvalenTheme.h>

#include <QFontInfo>

#include <cmath>

namespace orvalen::console {

namespace {

std::string css(const QColor& color) {
    return OrvalenTheme::css(color).toStdString();
}

// The face the toolkit really draws for the font: rich text names families, not aliases.
std::string familyOf(const QFont& font) {
    return QFontInfo(font).family().toStdString();
}

MarkdownTheme::Text textLike(const QFont& font, const QColor& color) {
    return {familyOf(font), font.pixelSize(), static_cast<int>(font.weight()), css(color)};
}

// Made afresh for each view, so a view always draws with the theme as it is now.
MarkdownTheme customOrvalenTheme() {
    MarkdownTheme theme;
    const QFont sans = OrvalenTheme::captionFont();
    theme.base = {familyOf(sans), OrvalenTheme::bodyFont().pixelSize(), 400, css(OrvalenTheme::ink())};
    theme.heading1 = textLike(OrvalenTheme::titleFont(), OrvalenTheme::ink());
    theme.heading1Margins = {16, 8};
    theme.heading2 = textLike(OrvalenTheme::titleFont(), OrvalenTheme::ink());
    theme.heading2Margins = {12, 6};
    theme.heading3 = textLike(OrvalenTheme::serifFont(15, QFont::DemiBold), OrvalenTheme::terracotta());
    theme.heading3Margins = {8, 4};
    theme.paragraph = textLike(OrvalenTheme::bodyFont(), OrvalenTheme::ink());
    theme.paragraphMargins = {4, 4};
    theme.monospaceFamily = familyOf(OrvalenTheme::monospaceFont(theme.base.pixelSize));
    theme.inlineCodeScale = 0.85;
    theme.inlineCodeColor = css(OrvalenTheme::terracotta());
    theme.inlineCodeBackground = css(withOpacity(OrvalenTheme::parchment(), 0.5));
    theme.codeBlockBackground = OrvalenTheme::parchment().name().toStdString();
    theme.codeBlockPadding = 12;
    theme.codeBlockMargins = {8, 8};
    theme.listItemMargins = {2, 2};
    theme.quoteBarColor = OrvalenTheme::terracotta().name().toStdString();
    theme.quoteBarWidth = 3;
    theme.quotePadding = 12;
    theme.quoteBackground = OrvalenTheme::cream().name().toStdString();
    theme.quoteMargins = {8, 8};
    theme.linkColor = css(OrvalenTheme::terracotta());
    theme.tableBorderColor = css(OrvalenTheme::cardBorder());
    theme.imageTextColor = css(OrvalenTheme::inkMuted());
    return theme;
}

}  // namespace

QWidget* ThemedMarkdownRenderer::render(std::string_view markdown, QWidget* parent) const {
    auto* view = new MarkdownView(parent);
    // No base address: relative links and image paths stay as they were written.
    view->setHtml(QString::fromStdString(markdownToRichText(markdown, customOrvalenTheme())));
    return view;
}

std::unique_ptr<MarkdownRenderer> MarkdownRendererFactory::makeDefault() {
    return std::make_unique<ThemedMarkdownRenderer>();
}

}  // namespace orvalen::console
