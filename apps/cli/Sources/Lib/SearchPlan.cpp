#include "SearchPlan.h"

#include <OrvalenFoundation/JoinedText.h>

#include <algorithm>

namespace orvalen::query {

bool needsTokenizer(const FullTextKeyword& keyword) {
    return std::any_of(keyword.words.begin(), keyword.words.end(),
                       [](const KeywordWord& word) { return !word.phrase; });
}

SearchPlan planSearch(const FullTextKeyword& keyword, const IndexTokenizer* tokenizer) {
    SearchPlan plan;
    if (keyword.operatorQuery || !needsTokenizer(keyword) || tokenizer == nullptr) {
        plan.match = keyword.match;
        return plan;
    }
    std::vector<std::string> indexable;  // every word but the separator ones, for FTS5
    std::vector<std::string> indexOnly;
    for (const KeywordWord& word : keyword.words) {
        if (word.phrase) {
            indexOnly.push_back(word.match);
            indexable.push_back(word.match);
            continue;
        }
        const std::vector<TextPiece> pieces = tokenizer->pieces(word.typed);
        if (std::none_of(pieces.begin(), pieces.end(), [](const TextPiece& piece) { return piece.token; })) {
            plan.separatorWords.push_back(word.typed);
            continue;
        }
        indexable.push_back(word.match);
        if (pieces.size() == 1) {
            indexOnly.push_back(word.match);
        } else {
            plan.checkedWords.push_back({word.typed, word.prefix});
        }
    }
    // Without separator words FTS5 gets the keyword as read, which leaves one plain word as typed.
    plan.match = plan.separatorWords.empty() ? keyword.match : joinedText(indexable, " OR ");
    plan.indexOnlyMatch = joinedText(indexOnly, " OR ");
    return plan;
}

}  // namespace orvalen::query
