// MarkdownRenderer.port.h: a view of markdown text in the console's own look, for any Trust
// Console view that has markdown to show. Implemented by ThemedMarkdownRenderer (cmark-gfm into a
// themed text browser); MarkdownRendererFactory hands out that one. Main thread.
#pragma once

#include <memory>
#include <string_view>

class QWidget;

namespace orvalen::console {

class MarkdownRenderer {
public:
    virtual ~MarkdownRenderer() = default;
    // Never fails: any text, also empty or malformed markdown, gives a view. The view belongs to
    // `parent`, or to the caller when there is none.
    virtual QWidget* render(std::string_view markdown, QWidget* parent) const = 0;
};

struct MarkdownRendererFactory {
    MarkdownRendererFactory() = delete;
    static std::unique_ptr<MarkdownRenderer> makeDefault();
};

}  // namespace orvalen::console
