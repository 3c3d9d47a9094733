// SearchPlan.h: what the search statement must do to find the observations that show a keyword's
// words, once the index's tokenizer has said what each word is made of:
// - a word of one token (build, café, bui*) and a quoted phrase are matched by the index alone;
// - a word with separators (invoice_report.py, C++, node:fs, don't, a URL) is matched by the index
//   as the phrase of its tokens, and each candidate is kept only when it shows the word itself
//   (TypedWordMatch);
// - a word of separators alone (*, #, ->) has nothing the index keeps: the descriptions of the
//   window are read for it, and what contains it is found, after every match of the index.
// An FTS5 query is matched by the index alone. Pure; any thread.
#pragma once

#include <Lib/FullTextKeyword.h>
#include <Lib/IndexTokenizer.h>

#include <string>
#include <vector>

namespace orvalen::query {

struct CheckedWord {
    std::string typed;
    bool prefix = false;
    friend bool operator==(const CheckedWord&, const CheckedWord&) = default;
};

struct SearchPlan {
    std::string match;           // the FTS5 query of everything the index can match; empty for none
    std::string indexOnlyMatch;  // the words the index matches by itself, as one FTS5 query
    std::vector<CheckedWord> checkedWords;
    std::vector<std::string> separatorWords;

    // Whether a match of `match` must show a checked word or match `indexOnlyMatch`.
    bool checksMatches() const { return !checkedWords.empty(); }
    // Whether the descriptions are read for words of separators alone.
    bool readsDescriptions() const { return !separatorWords.empty(); }
    friend bool operator==(const SearchPlan&, const SearchPlan&) = default;
};

// `tokenizer` is needed for a keyword that is no FTS5 query and has a word that is no phrase.
SearchPlan planSearch(const FullTextKeyword& keyword, const IndexTokenizer* tokenizer);

// Whether planSearch needs a tokenizer for the keyword.
bool needsTokenizer(const FullTextKeyword& keyword);

}  // namespace orvalen::query
