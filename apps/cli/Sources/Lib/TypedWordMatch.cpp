#include "TypedWordMatch.h"

#include <OrvalenSQLiteSupport/Statement.h>

#include <exception>
#include <memory>
#include <new>
#include <string_view>

namespace orvalen::query {

namespace {

bool pieceFits(const TextPiece& text, const TextPiece& word, bool first, bool last, bool prefix) {
    if (text.token != word.token) {
        return false;
    }
    if (word.token) {
        return last && prefix ? text.text.starts_with(word.text) : text.text == word.text;
    }
    if (first && last) {
        return text.text.find(word.text) != std::string::npos;
    }
    if (first) {
        return text.text.ends_with(word.text);
    }
    if (last) {
        return text.text.starts_with(word.text);
    }
    return text.text == word.text;
}

void deletePieces(void* pieces) {
    delete static_cast<std::vector<TextPiece>*>(pieces);
}

std::string_view textOf(sqlite3_value* value) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return bytes == nullptr ? std::string_view()
                            : std::string_view(bytes, static_cast<size_t>(sqlite3_value_bytes(value)));
}

void showsTypedWordFunction(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL || sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    try {
        const auto& tokenizer = *static_cast<const IndexTokenizer*>(sqlite3_user_data(context));
        // The word is the same for every row of a statement: its pieces are kept with it.
        std::unique_ptr<std::vector<TextPiece>> cut;
        const auto* word = static_cast<const std::vector<TextPiece>*>(sqlite3_get_auxdata(context, 1));
        if (word == nullptr) {
            cut = std::make_unique<std::vector<TextPiece>>(tokenizer.pieces(textOf(values[1])));
            word = cut.get();
        }
        const bool shown =
            showsTypedWord(tokenizer.pieces(textOf(values[0])), *word, sqlite3_value_int(values[2]) != 0);
        sqlite3_result_int(context, shown ? 1 : 0);
        if (cut) {
            sqlite3_set_auxdata(context, 1, cut.release(), deletePieces);  // SQLite may free it at once
        }
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const std::exception& error) {
        sqlite3_result_error(context, error.what(), -1);
    }
}

}  // namespace

bool showsTypedWord(const std::vector<TextPiece>& text, const std::vector<TextPiece>& word, bool prefix) {
    if (word.empty() || word.size() > text.size()) {
        return false;
    }
    for (size_t start = 0; start + word.size() <= text.size(); ++start) {
        bool fits = true;
        for (size_t i = 0; i < word.size() && fits; ++i) {
            fits = pieceFits(text[start + i], word[i], i == 0, i + 1 == word.size(), prefix);
        }
        if (fits) {
            return true;
        }
    }
    return false;
}

TypedWordFunction::TypedWordFunction(sqlite3* handle, const IndexTokenizer& tokenizer) : handle_(handle) {
    const int created = sqlite3_create_function_v2(
        handle, kName, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
        const_cast<IndexTokenizer*>(&tokenizer), showsTypedWordFunction, nullptr, nullptr, nullptr);
    if (created != SQLITE_OK) {
        throw sqlitesupport::DatabaseError::queryFailed(sqlitesupport::errorMessage(handle));
    }
}

TypedWordFunction::~TypedWordFunction() {
    sqlite3_create_function_v2(handle_, kName, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvalen::query
