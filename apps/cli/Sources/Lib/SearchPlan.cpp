#include "SearchPlan.h"

#include <algorithm>

namespace orvalen::query {

namespace {

void appendAlternative(std::string& query, const std::string& alternative) {
    query += query.empty() ? alternative : " OR " + alternative;
}

}  // namespace

bool needsTokenizer(const FullTextKeyword& keyword) {
    return std::any_of(keyword.words.begin(), keyword.words.end(), [](const KeywordWord& word) { return !word.phrase; });
}

SearchPlan planSearch(const FullTextKeyword& keyword, const IndexTokenizer* tokenizer) {
    SearchPlan plan;
    if (keyword.operatorQuery || !needsTokenizer(keyword) || tokenizer == nullptr) {
        plan.match = keyword.match;
        return plan;
    }
    std::string indexable;  // every word but the separator ones, for FTS5
    for (const KeywordWord& word : keyword.words) {
        if (word.phrase) {
            appendAlternative(plan.indexOnlyMatch, word.match);
            appendAlternative(indexable, word.match);
            continue;
        }
        const std::vector<TextPiece> pieces = tokenizer->pieces(word.typed);
        if (std::none_of(pieces.begin(), pieces.end(), [](const TextPiece& piece) { return piece.token; })) {
            plan.separatorWords.push_back(word.typed);
            continue;
        }
        appendAlternative(indexable, word.match);
        if (pieces.size() == 1) {
            appendAlternative(plan.indexOnlyMatch, word.match);
        } else {
            plan.checkedWords.push_back({word.typed, word.prefix});
        }
    }
    // Without separator words FTS5 gets the keyword as read, which leaves one plain word as typed.
    plan.match = plan.separatorWords.empty() ? keyword.match : indexable;
    return plan;
}

}  // namespace orvalen::query
