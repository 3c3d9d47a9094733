// TypedWordMatch.h: whether a description shows a word as it was typed, punctuation included. The
// full-text index keeps only letters and digits (its tokens), so the phrase FTS5 makes of
// invoice_report.py also matches "invoice report py", and that of C++ every lone "C"; search keeps
// the index's candidates that show the word itself. Both sides are cut by the index's own tokenizer
// (IndexTokenizer), so letter case and diacritics count as little as they do for the index.
// Pure functions, and the SQL function that applies them, registered on a connection for the
// life of one search.
#pragma once

#include <Lib/IndexTokenizer.h>

#include <vector>

#include <sqlite3.h>

namespace orvalen::query {

// The word's pieces appear in the text's pieces one after the other: its tokens equal to the text's
// tokens, the separators between them byte for byte. A separator that starts the word may be the
// end of a longer one in the text and one that ends it the start of a longer one, so "#123" is
// shown by "issue #123" and "C++" by "C++," but "C++" by neither "C" nor "C#"; a word of
// separators alone may be anywhere inside the text's separators. With `prefix` the word's last
// token may begin a longer token of the text. A word without pieces is shown by nothing.
bool showsTypedWord(const std::vector<TextPiece>& text, const std::vector<TextPiece>& word, bool prefix);

// Makes the SQL function shows_typed_word(text, word, prefix) available on the connection while
// it lives: 1 when `text` shows `word` as above, else 0 (also for NULL). The tokenizer must outlive
// it, and so must the connection; every statement that calls the function must be finalized first.
class TypedWordFunction {
public:
    static constexpr const char* kName = "shows_typed_word";

    // Throws DatabaseError (queryFailed) when SQLite refuses the function.
    TypedWordFunction(sqlite3* handle, const IndexTokenizer& tokenizer);
    ~TypedWordFunction();
    TypedWordFunction(const TypedWordFunction&) = delete;
    TypedWordFunction& operator=(const TypedWordFunction&) = delete;

private:
    sqlite3* handle_;
};

}  // namespace orvalen::query
