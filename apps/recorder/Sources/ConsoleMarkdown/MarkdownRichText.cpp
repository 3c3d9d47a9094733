// MarkdownRichText.cpp: walks cmark-gfm's tree with its iterator (no recursion, whatever the
// depth) and writes one HTML element per node. Extension nodes (tables, strikethrough, task
// items) are known by their type names, which cmark-gfm's headers do not export as constants.
#include "MarkdownRichText.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace orvalen::console {

namespace {

constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IteratorDeleter {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};

std::unique_ptr<cmark_node, NodeDeleter> parse(std::string_view markdown) {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
    const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8));
    for (const char* name : kExtensions) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

bool isType(cmark_node* node, const char* typeName) {
    return std::strcmp(cmark_node_get_type_string(node), typeName) == 0;
}

std::string escaped(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

std::string literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal != nullptr ? literal : "";
}

std::string textStyle(const MarkdownTheme::Text& text) {
    return "font-family:'" + escaped(text.family) + "'; font-size:" + std::to_string(text.pixelSize) +
           "px; font-weight:" + std::to_string(text.weight) + "; color:" + text.color + ";";
}

std::string marginStyle(const MarkdownTheme::Margins& margins) {
    return "margin-top:" + std::to_string(margins.top) +
           "px; margin-bottom:" + std::to_string(margins.bottom) + "px;";
}

// A list, or one of its items, holds a task item: the list then draws no bullets of its own.
bool holdsTaskItem(cmark_node* list) {
    for (cmark_node* item = cmark_node_first_child(list); item != nullptr; item = cmark_node_next(item)) {
        if (isType(item, "tasklist")) {
            return true;
        }
    }
    return false;
}

int indexAmongSiblings(cmark_node* node) {
    int index = 0;
    for (cmark_node* sibling = cmark_node_previous(node); sibling != nullptr;
         sibling = cmark_node_previous(sibling)) {
        ++index;
    }
    return index;
}

class RichTextWriter {
public:
    explicit RichTextWriter(const MarkdownTheme& theme) : theme_(theme) {}

    std::string write(cmark_node* document) {
        const std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(document));
        cmark_event_type event;
        while ((event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iterator.get());
            if (event == CMARK_EVENT_ENTER) {
                enter(node);
            } else {
                exit(node);
            }
        }
        return std::move(out_);
    }

private:
    void enter(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_DOCUMENT:
                out_ += "<html><body style=\"" + textStyle(theme_.base) + "\">";
                textSizes_.push_back(theme_.base.pixelSize);
                return;
            case CMARK_NODE_HEADING:
                enterHeading(node);
                return;
            case CMARK_NODE_PARAGRAPH:
                enterParagraph(node);
                return;
            case CMARK_NODE_TEXT:
                out_ += escaped(literalOf(node));
                return;
            case CMARK_NODE_SOFTBREAK:
                out_ += ' ';
                return;
            case CMARK_NODE_LINEBREAK:
                out_ += "<br />";
                return;
            case CMARK_NODE_CODE:
                writeInlineCode(node);
                return;
            case CMARK_NODE_HTML_INLINE:
                out_ += escaped(literalOf(node));  // shown as written, never interpreted
                return;
            case CMARK_NODE_HTML_BLOCK:
                out_ += "<p style=\"white-space:pre-wrap; " + marginStyle(theme_.paragraphMargins) + "\">" +
                        escaped(trailingNewlineRemoved(literalOf(node))) + "</p>";
                return;
            case CMARK_NODE_EMPH:
                out_ += "<em>";
                return;
            case CMARK_NODE_STRONG:
                out_ += "<strong>";
                return;
            case CMARK_NODE_LINK:
                out_ += "<a href=\"" + escaped(urlOf(node)) + "\" style=\"color:" + theme_.linkColor + ";\">";
                return;
            case CMARK_NODE_IMAGE:
                // Its description instead of the picture: nothing is fetched or read from disk.
                out_ += "<span style=\"color:" + theme_.imageTextColor + "; font-style:italic;\">";
                return;
            case CMARK_NODE_CODE_BLOCK:
                writeCodeBlock(node);
                return;
            case CMARK_NODE_THEMATIC_BREAK:
                out_ += "<hr />";
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                enterQuote();
                return;
            case CMARK_NODE_LIST:
                enterList(node);
                return;
            case CMARK_NODE_ITEM:
                enterItem(node);
                return;
            default:
                enterExtensionNode(node);
                return;
        }
    }

    void exit(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_DOCUMENT:
                out_ += "</body></html>";
                return;
            case CMARK_NODE_HEADING:
                out_ += cmark_node_get_heading_level(node) > 3
                            ? "</h" + std::to_string(cmark_node_get_heading_level(node)) + ">"
                            : std::string("</p>");
                textSizes_.pop_back();
                return;
            case CMARK_NODE_PARAGRAPH:
                exitParagraph(node);
                return;
            case CMARK_NODE_EMPH:
                out_ += "</em>";
                return;
            case CMARK_NODE_STRONG:
                out_ += "</strong>";
                return;
            case CMARK_NODE_LINK:
                out_ += "</a>";
                return;
            case CMARK_NODE_IMAGE:
                out_ += "</span>";
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                out_ += closeContainer() ? "</td></tr></table>" : "";
                return;
            case CMARK_NODE_LIST:
                if (closeContainer()) {
                    out_ += cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "</ol>" : "</ul>";
                }
                return;
            case CMARK_NODE_ITEM:
                out_ += std::exchange(pendingTaskBox_, {});  // an item with no paragraph still shows its box
                out_ += openedContainers_.back() ? "</li>" : "";
                return;
            default:
                exitExtensionNode(node);
                return;
        }
    }

    void enterHeading(cmark_node* node) {
        const int level = cmark_node_get_heading_level(node);
        if (level > 3) {
            out_ += "<h" + std::to_string(level) + ">";  // the view's own look for the lesser headings
            textSizes_.push_back(textSizes_.back());
            return;
        }
        const MarkdownTheme::Text& text =
            level == 1 ? theme_.heading1 : (level == 2 ? theme_.heading2 : theme_.heading3);
        const MarkdownTheme::Margins& margins =
            level == 1 ? theme_.heading1Margins
                       : (level == 2 ? theme_.heading2Margins : theme_.heading3Margins);
        // A paragraph in the heading's style: Qt enlarges the text of its own heading elements on
        // top of any size a style gives them.
        out_ += "<p style=\"" + textStyle(text) + " " + marginStyle(margins) + "\">";
        textSizes_.push_back(text.pixelSize);
    }

    // A tight list's items hold their text without paragraph breaks, as the list was written.
    static bool isInTightItem(cmark_node* paragraph) {
        cmark_node* item = cmark_node_parent(paragraph);
        if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) {
            return false;
        }
        cmark_node* list = cmark_node_parent(item);
        return list != nullptr && cmark_node_get_list_tight(list) != 0;
    }

    void enterParagraph(cmark_node* node) {
        if (!isInTightItem(node)) {
            out_ += "<p style=\"" + textStyle(theme_.paragraph) + " " + marginStyle(theme_.paragraphMargins) +
                    "\">";
        }
        textSizes_.push_back(theme_.paragraph.pixelSize);
        out_ += std::exchange(pendingTaskBox_, {});
    }

    void exitParagraph(cmark_node* node) {
        if (!isInTightItem(node)) {
            out_ += "</p>";
        }
        textSizes_.pop_back();
    }

    void writeInlineCode(cmark_node* node) {
        const int size = static_cast<int>(std::lround(textSizes_.back() * theme_.inlineCodeScale));
        out_ += "<code style=\"font-family:'" + escaped(theme_.monospaceFamily) +
                "'; font-size:" + std::to_string(size) + "px; color:" + theme_.inlineCodeColor +
                "; background-color:" + theme_.inlineCodeBackground + ";\">" + escaped(literalOf(node)) +
                "</code>";
    }

    void writeCodeBlock(cmark_node* node) {
        const int size = static_cast<int>(std::lround(theme_.base.pixelSize * theme_.inlineCodeScale));
        out_ += "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"" +
                std::to_string(theme_.codeBlockPadding) + "\" bgcolor=\"" + theme_.codeBlockBackground +
                "\" style=\"" + marginStyle(theme_.codeBlockMargins) +
                "\"><tr><td><pre style=\"font-family:'" + escaped(theme_.monospaceFamily) +
                "'; font-size:" + std::to_string(size) + "px; color:" + theme_.base.color +
                "; margin:0px;\">" + escaped(trailingNewlineRemoved(literalOf(node))) +
                "</pre></td></tr></table>";
    }

    // Whether a quote or list about to start gets an element of its own; deeper ones flow into
    // their parent.
    bool openContainer() {
        const bool opens = openDepth_ < kMaximumMarkdownNesting;
        openedContainers_.push_back(opens);
        openDepth_ += opens ? 1 : 0;
        return opens;
    }

    // Whether the quote or list that ends had an element of its own.
    bool closeContainer() {
        const bool opened = openedContainers_.back();
        openedContainers_.pop_back();
        openDepth_ -= opened ? 1 : 0;
        return opened;
    }

    void enterQuote() {
        if (!openContainer()) {
            return;
        }
        // The bar is a cell of its own at the leading edge; the quote's text sits in the next one.
        out_ += "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" bgcolor=\"" +
                theme_.quoteBackground + "\" style=\"" + marginStyle(theme_.quoteMargins) +
                "\"><tr><td width=\"" + std::to_string(theme_.quoteBarWidth) + "\" bgcolor=\"" +
                theme_.quoteBarColor +
                "\"></td><td style=\"padding-left:" + std::to_string(theme_.quotePadding) + "px;\">";
    }

    void enterList(cmark_node* node) {
        if (!openContainer()) {
            return;
        }
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        std::string tag =
            ordered ? "<ol start=\"" + std::to_string(cmark_node_get_list_start(node)) + "\"" : "<ul";
        if (holdsTaskItem(node)) {
            tag += " style=\"list-style-type:none;\"";
        }
        out_ += tag + ">";
    }

    void enterItem(cmark_node* node) {
        if (openedContainers_.back()) {
            out_ += "<li style=\"" + marginStyle(theme_.listItemMargins) + "\">";
        }
        if (isType(node, "tasklist")) {
            // Written at the start of the item's first paragraph, inside it.
            pendingTaskBox_ = cmark_gfm_extensions_get_tasklist_item_checked(node) ? "\u2611 " : "\u2610 ";
        }
    }

    void enterExtensionNode(cmark_node* node) {
        if (isType(node, "table")) {
            const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
            const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
            tableAlignments_.assign(alignments, alignments + columns);
            out_ +=
                "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" style=\"border-collapse:collapse; "
                "border-color:" +
                theme_.tableBorderColor + "; " + marginStyle(theme_.paragraphMargins) + "\">";
        } else if (isType(node, "table_header") || isType(node, "table_row")) {
            out_ += "<tr>";
        } else if (isType(node, "table_cell")) {
            const bool header = isType(cmark_node_parent(node), "table_header");
            out_ += std::string(header ? "<th" : "<td") + alignmentAttribute(indexAmongSiblings(node)) + ">";
        } else if (isType(node, "strikethrough")) {
            out_ += "<s>";
        }
    }

    void exitExtensionNode(cmark_node* node) {
        if (isType(node, "table")) {
            out_ += "</table>";
        } else if (isType(node, "table_header") || isType(node, "table_row")) {
            out_ += "</tr>";
        } else if (isType(node, "table_cell")) {
            out_ += isType(cmark_node_parent(node), "table_header") ? "</th>" : "</td>";
        } else if (isType(node, "strikethrough")) {
            out_ += "</s>";
        }
    }

    std::string alignmentAttribute(int column) const {
        if (column < 0 || static_cast<std::size_t>(column) >= tableAlignments_.size()) {
            return "";
        }
        switch (tableAlignments_[static_cast<std::size_t>(column)]) {
            case 'l':
                return " align=\"left\"";
            case 'c':
                return " align=\"center\"";
            case 'r':
                return " align=\"right\"";
            default:
                return "";
        }
    }

    static std::string urlOf(cmark_node* node) {
        const char* url = cmark_node_get_url(node);
        return url != nullptr ? url : "";
    }

    static std::string trailingNewlineRemoved(std::string text) {
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    const MarkdownTheme& theme_;
    std::string out_;
    std::vector<int> textSizes_;            // the pixel size of the text being written, innermost last
    std::vector<bool> openedContainers_;    // per open quote or list: whether it got an element
    int openDepth_ = 0;                     // how many of them did
    std::vector<uint8_t> tableAlignments_;  // of the table being written
    std::string pendingTaskBox_;            // "☐ " or "☑ " until the item's first paragraph starts
};

}  // namespace

std::string markdownToRichText(std::string_view markdown, const MarkdownTheme& theme) {
    const std::unique_ptr<cmark_node, NodeDeleter> document = parse(markdown);
    return RichTextWriter(theme).write(document.get());
}

}  // namespace orvalen::console
