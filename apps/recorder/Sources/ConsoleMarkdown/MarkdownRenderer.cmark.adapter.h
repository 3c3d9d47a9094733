// MarkdownRenderer.cmark.adapter.h: markdown through cmark-gfm and its GitHub extensions into a
// read-only QTextBrowser (MarkdownView) styled by the console's theme. The theme is built afresh
// for every view from OrvalenTheme: serif headings (levels 1 and 2 in the title face, level 3 in
// terracotta), serif paragraphs, inline code in a monospaced face at 0.85 of its text on
// half-transparent parchment, code blocks on parchment, block quotes on cream behind a terracotta
// bar. Main thread.
#pragma once

#include <ConsoleMarkdown/MarkdownRenderer.port.h>

namespace orvalen::console {

class ThemedMarkdownRenderer final : public MarkdownRenderer {
public:
    QWidget* render(std::string_view markdown, QWidget* parent) const override;
};

}  // namespace orvalen::console
