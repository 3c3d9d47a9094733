#include "IndexTokenizer.h"

#include <OrvalenSQLiteSupport/Statement.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>

namespace orvalen::query {

namespace {

using sqlitesupport::DatabaseError;
using sqlitesupport::Statement;

struct Lexeme {
    std::string text;  // without its quotes
    bool quoted = false;
};

bool isSqlSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isPunctuation(char c) {
    return c == '(' || c == ')' || c == ',' || c == '=';
}

// The next word of an SQL module argument list, as SQLite and FTS5 read them: a quoted word
// ('…', "…" or `…` with the quote doubled inside, or […]), one of ( ) , =, or a bare word.
std::optional<Lexeme> nextLexeme(std::string_view text, size_t& i) {
    while (i < text.size() && isSqlSpace(text[i])) {
        ++i;
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    const char first = text[i];
    if (first == '\'' || first == '"' || first == '`' || first == '[') {
        const char close = first == '[' ? ']' : first;
        Lexeme lexeme{"", true};
        for (++i; i < text.size(); ++i) {
            if (text[i] == close) {
                if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
                    lexeme.text.push_back(close);
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            lexeme.text.push_back(text[i]);
        }
        return lexeme;
    }
    if (isPunctuation(first)) {
        ++i;
        return Lexeme{std::string(1, first), false};
    }
    Lexeme lexeme;
    while (i < text.size() && !isSqlSpace(text[i]) && !isPunctuation(text[i]) && text[i] != '\'' &&
           text[i] != '"' && text[i] != '`' && text[i] != '[') {
        lexeme.text.push_back(text[i++]);
    }
    return lexeme;
}

bool isWord(const Lexeme& lexeme, std::string_view word) {
    return !lexeme.quoted && lexeme.text.size() == word.size() &&
           std::equal(word.begin(), word.end(), lexeme.text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool skipPast(std::string_view text, size_t& i, std::string_view word) {
    while (const auto lexeme = nextLexeme(text, i)) {
        if (isWord(*lexeme, word)) {
            return true;
        }
    }
    return false;
}

struct Tokens {
    std::string_view text;
    std::vector<TextPiece> pieces;
    size_t end = 0;  // where the last token ended

    void separatorUpTo(size_t position) {
        if (position > end) {
            pieces.push_back({false, std::string(text.substr(end, position - end))});
            end = position;
        }
    }
};

int onToken(void* context, int flags, const char* token, int tokenSize, int start, int end) {
    auto& tokens = *static_cast<Tokens*>(context);
    // A second token at the same place (a synonym) adds nothing to where the text has tokens.
    if ((flags & FTS5_TOKEN_COLOCATED) != 0 || tokenSize < 0 || start < 0 || end < start ||
        static_cast<size_t>(end) > tokens.text.size() || static_cast<size_t>(start) < tokens.end) {
        return SQLITE_OK;
    }
    tokens.separatorUpTo(static_cast<size_t>(start));
    tokens.pieces.push_back({true, std::string(token, static_cast<size_t>(tokenSize))});
    tokens.end = static_cast<size_t>(end);
    return SQLITE_OK;
}

}  // namespace

TokenizerOptions tokenizerOptions(std::string_view createStatement) {
    size_t i = 0;
    // The module's arguments start after "USING <module> (".
    if (!skipPast(createStatement, i, "using") || !skipPast(createStatement, i, "(")) {
        return {};
    }
    std::vector<Lexeme> argument;
    while (const auto lexeme = nextLexeme(createStatement, i)) {
        if (!isWord(*lexeme, ",") && !isWord(*lexeme, ")")) {
            argument.push_back(*lexeme);
            continue;
        }
        if (argument.size() == 3 && isWord(argument[0], "tokenize") && isWord(argument[1], "=")) {
            TokenizerOptions options;
            std::vector<std::string> words;
            size_t at = 0;
            while (const auto word = nextLexeme(argument[2].text, at)) {
                words.push_back(word->text);
            }
            if (words.empty()) {
                return {};
            }
            options.name = words.front();
            options.arguments.assign(words.begin() + 1, words.end());
            return options;
        }
        if (isWord(*lexeme, ")")) {
            break;
        }
        argument.clear();
    }
    return {};
}

IndexTokenizer::IndexTokenizer(sqlite3* handle) {
    Statement schema(handle,
                     "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'observations_fts'");
    const TokenizerOptions options =
        schema.nextRow() ? tokenizerOptions(schema.columnText(0)) : TokenizerOptions{};
    schema.finalize();

    fts5_api* api = nullptr;
    Statement lookup(handle, "SELECT fts5(?1)");
    lookup.bindPointer(1, &api, "fts5_api_ptr");
    lookup.nextRow();
    if (api == nullptr) {
        throw DatabaseError::queryFailed("SQLite has no FTS5");
    }
    void* context = nullptr;
    if (api->xFindTokenizer(api, options.name.c_str(), &context, &methods_) != SQLITE_OK) {
        throw DatabaseError::queryFailed("no such FTS5 tokenizer: " + options.name);
    }
    std::vector<const char*> arguments;
    for (const std::string& argument : options.arguments) {
        arguments.push_back(argument.c_str());
    }
    if (methods_.xCreate(context, arguments.data(), static_cast<int>(arguments.size()), &instance_) !=
        SQLITE_OK) {
        instance_ = nullptr;
        throw DatabaseError::queryFailed("the FTS5 tokenizer " + options.name +
                                         " refused the index's options");
    }
}

IndexTokenizer::~IndexTokenizer() {
    if (instance_ != nullptr) {
        methods_.xDelete(instance_);
    }
}

std::vector<TextPiece> IndexTokenizer::pieces(std::string_view text) const {
    // SQLite's own limit on a text is far below this; a longer one is read as far as FTS5 can.
    const std::string_view readable = text.substr(0, std::min<size_t>(text.size(), INT_MAX));
    Tokens tokens{readable, {}, 0};
    methods_.xTokenize(instance_, &tokens, FTS5_TOKENIZE_DOCUMENT, readable.data(),
                       static_cast<int>(readable.size()), onToken);
    tokens.separatorUpTo(readable.size());
    return tokens.pieces;
}

}  // namespace orvalen::query
