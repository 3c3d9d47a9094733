// MarkdownRichText.h: markdown (CommonMark with GitHub's tables, strikethrough, autolinks and task
// lists, parsed by cmark-gfm) turned into the subset of HTML that Qt's rich text draws, styled by a
// MarkdownTheme. Qt's rich text has no one-sided borders, rounded corners or check boxes, so a block
// quote is a two-cell table (the bar, then the quote on its background), a code block a one-cell
// table, and a task item starts with ☐ or ☑.
//
// Any text gives a result, empty or malformed markdown too; invalid UTF-8 is repaired with U+FFFD.
// Raw HTML in the markdown is shown as the text it is, never interpreted, and an image is shown as
// its description, never loaded. Links keep their address exactly as written (nothing resolves a
// relative one). Quotes and lists nested deeper than kMaximumMarkdownNesting flow into their parent
// instead of nesting further, so hostile input cannot make the drawing recurse without end.
// Pure function; any thread.
#pragma once

#include <ConsoleMarkdown/MarkdownTheme.h>

#include <string>
#include <string_view>

namespace orvalen::console {

inline constexpr int kMaximumMarkdownNesting = 16;

std::string markdownToRichText(std::string_view markdown, const MarkdownTheme& theme);

}  // namespace orvalen::console
