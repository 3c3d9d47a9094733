#include "FullTextKeyword.h"

#include <OrvalenFoundation/JoinedText.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <algorithm>
#include <cctype>

namespace orvalen::query {

namespace {

// FTS5's own white space between the parts of a query; any other byte is part of a word (a
// vertical tab in a word is a syntax error to FTS5, so such a word is quoted like any other).
bool isQuerySpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bytes FTS5 accepts in a bare word: ASCII letters and digits, '_', the substitute character,
// and every byte of a non-ASCII character.
bool isBarewordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_' || byte == 0x1A;
}

// A byte that may belong to a letter or a digit: a word without any holds nothing the index
// keeps, and in an FTS5 query it is left to FTS5 ("+" joins phrases).
bool mayBeLetterOrDigit(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0;
}

std::string upperCased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool isOperatorWord(std::string_view word) {
    const std::string upper = upperCased(word);
    return upper == "AND" || upper == "OR" || upper == "NOT" || upper == "NEAR" ||
           upper.starts_with("NEAR/") || upper.starts_with("NEAR(");
}

// A term FTS5 reads as plain text: a bare word that is none of its keywords.
bool isPlainTerm(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), isBarewordByte) && word != "AND" &&
           word != "OR" && word != "NOT" && word != "NEAR";
}

// Where the quoted string that opens at `open` ends (just past its closing quote), or npos when it
// is not closed. Two quotes inside stand for one, as FTS5 reads them.
size_t quotedStringEnd(std::string_view text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// A quoted phrase and nothing else, with an optional trailing * for a prefix.
bool isQuotedPhrase(std::string_view word) {
    if (word.empty() || word.front() != '"') {
        return false;
    }
    const size_t end = quotedStringEnd(word, 0);
    return end == word.size() ||
           (end != std::string_view::npos && end + 1 == word.size() && word.back() == '*');
}

// Splits at white space outside quoted strings. A quoted string joins the text typed before it and
// ends its word at the closing quote, except for a * right after it (a prefix phrase). A quote that
// nothing closes is a stray one, as a shell or an agent leaves it ("build, build"): at the start or
// the end of a word it is dropped, inside a word it is a character of the word.
struct KeywordWords {
    std::vector<std::string> words;
    bool strayQuote = false;  // the keyword holds a quote that nothing closes
};

KeywordWords splitWords(std::string_view keyword) {
    KeywordWords split;
    std::vector<std::string>& words = split.words;
    std::string current;
    size_t i = 0;
    while (i < keyword.size()) {
        const char c = keyword[i];
        if (c == '"') {
            const size_t end = quotedStringEnd(keyword, i);
            if (end == std::string_view::npos) {
                split.strayQuote = true;
                const bool endsAWord = i + 1 == keyword.size() || isQuerySpace(keyword[i + 1]);
                if (!current.empty() && !endsAWord) {
                    current.push_back(c);
                }
                ++i;
                continue;
            }
            const size_t wordEnd = end < keyword.size() && keyword[end] == '*' ? end + 1 : end;
            current.append(keyword.substr(i, wordEnd - i));
            words.push_back(std::move(current));
            current.clear();
            i = wordEnd;
        } else if (isQuerySpace(c)) {
            if (!current.empty()) {
                words.push_back(std::move(current));
                current.clear();
            }
            ++i;
        } else {
            current.push_back(c);
            ++i;
        }
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return split;
}

// The text as one FTS5 phrase: in double quotes, each quote inside doubled.
std::string quoted(std::string_view text) {
    std::string phrase = "\"";
    for (const char c : text) {
        phrase.push_back(c);
        if (c == '"') {
            phrase.push_back('"');
        }
    }
    phrase.push_back('"');
    return phrase;
}

KeywordWord typedWord(std::string_view word) {
    if (isQuotedPhrase(word)) {
        return {std::string(word), "", true, word.back() == '*'};
    }
    const bool prefix = word.size() > 1 && word.back() == '*';
    const std::string_view stem = prefix ? word.substr(0, word.size() - 1) : word;
    std::string match = isPlainTerm(stem) ? std::string(stem) : quoted(stem);
    if (prefix) {
        match.push_back('*');
    }
    return {std::move(match), std::string(stem), false, prefix};
}

// A word of an FTS5 query as FTS5 should read it: syntax stays, and so does a word without a
// letter or digit; any other word that FTS5 would not read as one term is quoted.
std::string operatorQueryWord(const std::string& word) {
    if (isOperatorWord(word) || word.find_first_of("\"(),") != std::string::npos) {
        return word;
    }
    const bool prefix = word.size() > 1 && word.back() == '*';
    const std::string_view stem = prefix ? std::string_view(word).substr(0, word.size() - 1) : word;
    if (isPlainTerm(stem) || std::none_of(stem.begin(), stem.end(), mayBeLetterOrDigit)) {
        return word;
    }
    return quoted(stem) + (prefix ? "*" : "");
}

}  // namespace

FullTextKeyword readFullTextKeyword(std::string_view keyword) {
    // FTS5 reads a query up to its first NUL byte, and so does this (no argument can hold one).
    keyword = keyword.substr(0, keyword.find('\0'));
    const KeywordWords split = splitWords(keyword);
    const std::vector<std::string>& words = split.words;
    FullTextKeyword read;
    if (words.size() > 1 && std::any_of(words.begin(), words.end(),
                                        [](const std::string& word) { return isOperatorWord(word); })) {
        read.operatorQuery = true;
        std::vector<std::string> parts;
        for (const std::string& word : words) {
            parts.push_back(operatorQueryWord(word));
        }
        read.match = parts == words && !split.strayQuote ? std::string(keyword) : joinedText(parts, " ");
        return read;
    }
    std::vector<std::string> parts;
    for (const std::string& word : words) {
        read.words.push_back(typedWord(word));
        parts.push_back(read.words.back().match);
    }
    // One word FTS5 reads as typed is passed as typed, white space around it included (a stray quote
    // is no part of it).
    const bool typedAsIs = parts == words && words.size() == 1 && !split.strayQuote;
    read.match = typedAsIs ? std::string(keyword) : joinedText(parts, " OR ");
    return read;
}

bool isBlankKeyword(std::string_view keyword) {
    return trimWhiteSpace(keyword).empty();
}

}  // namespace orvalen::query
