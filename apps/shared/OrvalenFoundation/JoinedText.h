// JoinedText.h: texts joined with a separator between each two, for the many callers that build a
// list, a prompt or a query from pieces. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalen {

// The pieces in order with `separator` between each two; an empty piece still takes its place.
inline std::string joinedText(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += pieces[i];
    }
    return text;
}

}  // namespace orvalen
