// MarkdownTheme.h: how the markdown view draws each kind of element, as plain values (CSS colour
// texts, font families and pixel sizes, margins in pixels), so that turning markdown into rich text
// needs no toolkit. The console's own theme is built from OrvalenTheme by the markdown adapter.
#pragma once

#include <string>

namespace orvalen::console {

struct MarkdownTheme {
    struct Text {
        std::string family;
        int pixelSize = 13;
        int weight = 400;  // CSS weights: 300 light, 400 regular, 600 semibold, 700 bold
        std::string color;
    };
    struct Margins {
        int top = 0;
        int bottom = 0;
    };

    Text base;  // every run not styled otherwise
    Text heading1, heading2, heading3;
    Margins heading1Margins, heading2Margins, heading3Margins;
    Text paragraph;
    Margins paragraphMargins;

    std::string monospaceFamily;
    double inlineCodeScale = 0.85;  // of the surrounding text's size
    std::string inlineCodeColor;
    std::string inlineCodeBackground;

    std::string codeBlockBackground;
    int codeBlockPadding = 12;
    Margins codeBlockMargins;

    Margins listItemMargins;

    std::string quoteBarColor;
    int quoteBarWidth = 3;
    int quotePadding = 12;  // between the bar and the quote's text
    std::string quoteBackground;
    Margins quoteMargins;

    // Left to the view's own choice in the design: links, tables, images.
    std::string linkColor;
    std::string tableBorderColor;
    std::string imageTextColor;
};

}  // namespace orvalen::console
