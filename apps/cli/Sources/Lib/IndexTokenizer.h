// IndexTokenizer.h: the tokenizer of the full-text index observations_fts, created through
// SQLite's FTS5 interface with the options the index was created with (read from its CREATE
// statement in the schema, so that whatever the migrations choose is what this reads), and a text
// cut into the pieces it sees: tokens, folded as the index stores them (lower case, diacritics
// removed), and the separators between them, byte for byte. Search uses it to tell which typed
// words the index can match by themselves and which need their punctuation checked too.
// Owns the FTS5 tokenizer instance; needs the connection it was made on while it lives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace orvalen::query {

struct TextPiece {
    bool token = false;  // a token as the index stores it; else separator bytes as written
    std::string text;
    friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// The tokenizer's name and arguments as the index's CREATE VIRTUAL TABLE statement gives them in
// its tokenize option; FTS5's default, unicode61 without arguments, when it gives none.
struct TokenizerOptions {
    std::string name = "unicode61";
    std::vector<std::string> arguments;
    friend bool operator==(const TokenizerOptions&, const TokenizerOptions&) = default;
};
TokenizerOptions tokenizerOptions(std::string_view createStatement);

class IndexTokenizer {
public:
    // Throws DatabaseError (queryFailed) when FTS5 or the tokenizer is not there.
    explicit IndexTokenizer(sqlite3* handle);
    ~IndexTokenizer();
    IndexTokenizer(const IndexTokenizer&) = delete;
    IndexTokenizer& operator=(const IndexTokenizer&) = delete;

    // In text order: each token, and each run of bytes between two tokens (or before the first,
    // or after the last) as one separator. An empty text has no pieces.
    std::vector<TextPiece> pieces(std::string_view text) const;

private:
    fts5_tokenizer methods_{};
    Fts5Tokenizer* instance_ = nullptr;
};

}  // namespace orvalen::query
