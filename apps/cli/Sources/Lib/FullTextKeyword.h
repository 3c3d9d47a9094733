// FullTextKeyword.h: how search reads the keyword a person or an agent typed, before anything
// touches the database. People type file names, languages, URLs and issue numbers (invoice_report.py,
// C++, http://example.com/a?b=c, #123), in which FTS5's query syntax sees operators and column
// names; so a word counts as FTS5 syntax only where it is written as such:
// - a quoted phrase ("build failed", with "" for a quote inside it, and an optional trailing * for
//   a prefix) is FTS5's own; a quote that nothing closes is a stray one, as shells and agents leave
//   them ('"build' finds what build finds): dropped at the start or end of a word, a character of
//   the word inside one;
// - a trailing * makes a prefix (migrat*);
// - every other word is searched as the text it is: a plain FTS5 term stays as typed, any other
//   word becomes a phrase of its own (quoted, inner quotes doubled);
// - several words find any of them: they are joined with OR;
// - a keyword of several words of which one is AND, OR, NOT or NEAR in any letter case (or NEAR/…,
//   NEAR(…) is an FTS5 query: its operators, parentheses and phrases keep their meaning, words
//   joined without an operator are all required, and only a word that holds letters or digits and
//   punctuation that is no part of that syntax (C++, node:fs) is quoted. FTS5 may still refuse it
//   (an unbalanced quote).
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalen::query {

// One word of a keyword that is not an FTS5 query.
struct KeywordWord {
    std::string match;    // the word as FTS5 query text
    std::string typed;    // the word as typed, without a prefix's trailing *; empty for a phrase
    bool phrase = false;  // a quoted phrase: FTS5 alone says what it matches
    bool prefix = false;  // ended with *: matches the words it begins
    friend bool operator==(const KeywordWord&, const KeywordWord&) = default;
};

struct FullTextKeyword {
    std::string match;               // the whole keyword as FTS5 query text; empty without words
    bool operatorQuery = false;      // written in FTS5's syntax: FTS5 alone says what it matches
    std::vector<KeywordWord> words;  // for any other keyword: a result shows at least one of them
};

FullTextKeyword readFullTextKeyword(std::string_view keyword);

// Whether the keyword holds nothing but white space (and so names nothing to search for).
bool isBlankKeyword(std::string_view keyword);

}  // namespace orvalen::query
