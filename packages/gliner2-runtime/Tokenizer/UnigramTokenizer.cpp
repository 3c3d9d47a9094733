#include "UnigramTokenizer.h"

#include <Tokenizer/ByteTokens.h>
#include <Tokenizer/UnicodeText.h>
#include <Utils/FileBytes.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace gliner2 {

namespace {

// The longest piece the search tries, in characters: it bounds the work per character.
constexpr std::size_t kMaxPieceCharacters = 50;

struct NamedToken {
    std::string_view text;
    TokenId NamedTokenIds::*field;
};

constexpr NamedToken kNamedTokens[] = {
    {"[PAD]", &NamedTokenIds::padTokenId},
    {"[CLS]", &NamedTokenIds::clsTokenId},
    {"[SEP]", &NamedTokenIds::sepTokenId},
    {"[UNK]", &NamedTokenIds::unkTokenId},
    {"[MASK]", &NamedTokenIds::maskTokenId},
    {"[SEP_STRUCT]", &NamedTokenIds::sepStructId},
    {"[SEP_TEXT]", &NamedTokenIds::sepTextId},
    {"[P]", &NamedTokenIds::pTokenId},
    {"[C]", &NamedTokenIds::cTokenId},
    {"[E]", &NamedTokenIds::eTokenId},
    {"[R]", &NamedTokenIds::rTokenId},
    {"[L]", &NamedTokenIds::lTokenId},
    {"[EXAMPLE]", &NamedTokenIds::exampleTokenId},
    {"[OUTPUT]", &NamedTokenIds::outputTokenId},
    {"[DESCRIPTION]", &NamedTokenIds::descriptionTokenId},
};

}  // namespace

UnigramTokenizer UnigramTokenizer::fromFile(const std::filesystem::path& tokenizerJsonPath) {
    return UnigramTokenizer(std::string_view(utils::readFileBytes(tokenizerJsonPath)));
}

UnigramTokenizer::UnigramTokenizer(std::string_view tokenizerJsonData)
    : UnigramTokenizer(readTokenizerFile(tokenizerJsonData)) {}

UnigramTokenizer::UnigramTokenizer(TokenizerFile file) {
    vocab_.reserve(file.vocabulary.size());
    idToToken_.reserve(file.vocabulary.size() + file.specialTokens.size());
    for (std::size_t position = 0; position < file.vocabulary.size(); ++position) {
        const std::optional<VocabularyPiece>& element = file.vocabulary[position];
        if (!element) {
            continue;  // its position still counts
        }
        const auto id = static_cast<TokenId>(position);
        // A piece listed twice keeps the later id and score; both ids still map back to it.
        vocab_.insert_or_assign(element->piece, PieceEntry{id, element->score});
        idToToken_[id] = element->piece;
    }
    for (const SpecialToken& token : file.specialTokens) {
        specialTokens_.insert(token.content);
        specialTokenToId_.insert_or_assign(token.content, token.id);
    }
    // In file order, so that two tokens sharing an id resolve the same way on every run.
    for (const SpecialToken& token : file.specialTokens) {
        if (specialTokenToId_.at(token.content) == token.id) {
            idToToken_[token.id] = token.content;
        }
    }
    for (const std::string& content : specialTokens_) {
        specialTokensByFirstByte_[static_cast<unsigned char>(content.front())].push_back(content);
    }
    for (std::vector<std::string>& tokens : specialTokensByFirstByte_) {
        std::sort(tokens.begin(), tokens.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }
    for (const NamedToken& named : kNamedTokens) {
        if (const auto special = specialTokenToId_.find(named.text); special != specialTokenToId_.end()) {
            namedIds_.*named.field = special->second;
        } else if (const PieceEntry* piece = findPiece(named.text)) {
            namedIds_.*named.field = piece->id;
        }  // otherwise the fallback that NamedTokenIds starts with
    }
}

const UnigramTokenizer::PieceEntry* UnigramTokenizer::findPiece(std::string_view piece) const {
    const auto found = vocab_.find(piece);
    return found == vocab_.end() ? nullptr : &found->second;
}

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
    // Outside text may carry invalid UTF-8; it is read as U+FFFD, like any other text reader would.
    std::string repaired;
    if (!isValidUtf8(text)) {
        repaired = toValidUtf8(text);
        text = repaired;
    }
    const std::string_view trimmed = trimSpacesAndTabs(text);
    std::vector<std::string> pieces;
    if (trimmed.empty()) {
        return pieces;
    }
    std::string word;
    for (const std::string_view preToken : preTokenize(trimmed)) {
        if (specialTokens_.contains(preToken)) {
            pieces.emplace_back(preToken);
            continue;
        }
        word.assign(metaspaceString);
        word += preToken;
        std::vector<std::string> wordPieces = viterbiTokenize(word);
        std::move(wordPieces.begin(), wordPieces.end(), std::back_inserter(pieces));
    }
    return pieces;
}

std::vector<std::string_view> UnigramTokenizer::preTokenize(std::string_view text) const {
    const std::vector<std::size_t> boundaries = characterBoundaries(text);
    std::vector<std::string_view> preTokens;
    std::size_t wordStart = std::string_view::npos;
    const auto endWord = [&](std::size_t end) {
        if (wordStart != std::string_view::npos) {
            preTokens.push_back(text.substr(wordStart, end - wordStart));
            wordStart = std::string_view::npos;
        }
    };
    std::size_t index = 0;
    while (index + 1 < boundaries.size()) {
        const std::size_t offset = boundaries[index];
        const std::string_view special = specialTokenAt(text, offset, boundaries, index);
        if (!special.empty()) {
            endWord(offset);
            preTokens.push_back(special);
            index = static_cast<std::size_t>(
                std::lower_bound(boundaries.begin() + index, boundaries.end(), offset + special.size()) -
                boundaries.begin());
            continue;
        }
        const std::size_t next = boundaries[index + 1];
        if (isWhitespaceCharacter(text.substr(offset, next - offset))) {
            endWord(offset);
        } else if (wordStart == std::string_view::npos) {
            wordStart = offset;
        }
        ++index;
    }
    endWord(text.size());
    return preTokens;
}

std::string_view UnigramTokenizer::specialTokenAt(std::string_view text, std::size_t offset,
                                                  const std::vector<std::size_t>& boundaries,
                                                  std::size_t boundaryIndex) const {
    const std::string_view rest = text.substr(offset);
    for (const std::string& special : specialTokensByFirstByte_[static_cast<unsigned char>(rest.front())]) {
        if (!rest.starts_with(special)) {
            continue;
        }
        // A token that ends inside a character (a "]" carrying a combining mark) is not there.
        if (std::binary_search(boundaries.begin() + boundaryIndex, boundaries.end(),
                               offset + special.size())) {
            return rest.substr(0, special.size());
        }
    }
    return {};
}

std::vector<std::string> UnigramTokenizer::viterbiTokenize(std::string_view word) const {
    if (word.empty()) {
        return {};
    }
    if (findPiece(word) != nullptr) {
        return {std::string(word)};  // a whole-word piece wins even where a split would score higher
    }
    const std::vector<std::size_t> boundaries = characterBoundaries(word);
    const std::size_t length = boundaries.size() - 1;
    const auto piece = [&](std::size_t start, std::size_t end) {
        return word.substr(boundaries[start], boundaries[end] - boundaries[start]);
    };
    constexpr float kUnreachable = -std::numeric_limits<float>::infinity();
    std::vector<float> best(length + 1, kUnreachable);
    best[0] = 0;
    // back[end]: where the best last piece ending at `end` starts.
    std::vector<std::optional<std::size_t>> back(length + 1);
    for (std::size_t start = 0; start < length; ++start) {
        if (best[start] == kUnreachable || std::isnan(best[start])) {
            continue;
        }
        const std::size_t lastEnd = std::min(length, start + kMaxPieceCharacters);
        for (std::size_t end = start + 1; end <= lastEnd; ++end) {
            const PieceEntry* entry = findPiece(piece(start, end));
            if (entry == nullptr) {
                continue;
            }
            // Strictly greater: on a tie the smallest start, that is the longest last piece, stays.
            const float candidate = entry->score + best[start];
            if (candidate > best[end]) {
                best[end] = candidate;
                back[end] = start;
            }
        }
    }
    if (best[length] == kUnreachable) {
        // A word the pieces cannot cover completely is not encoded partly.
        return fallbackTokenize(word, boundaries);
    }
    std::vector<std::string> pieces;
    std::size_t end = length;
    while (true) {
        if (!back[end]) {
            return fallbackTokenize(word, boundaries);
        }
        const std::size_t start = *back[end];
        pieces.emplace_back(piece(start, end));
        if (start == 0) {
            break;
        }
        end = start;
    }
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

std::vector<std::string> UnigramTokenizer::fallbackTokenize(
    std::string_view word, const std::vector<std::size_t>& boundaries) const {
    std::vector<std::string> pieces;
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        const std::string_view character =
            word.substr(boundaries[index], boundaries[index + 1] - boundaries[index]);
        if (findPiece(character) != nullptr) {
            pieces.emplace_back(character);
            continue;
        }
        for (const char byte : character) {
            pieces.push_back(byteToken(static_cast<std::uint8_t>(byte)));
        }
    }
    return pieces;
}

std::vector<TokenId> UnigramTokenizer::tokensToIds(const std::vector<std::string>& tokens) const {
    std::vector<TokenId> ids;
    ids.reserve(tokens.size());
    for (const std::string& token : tokens) {
        if (const auto special = specialTokenToId_.find(token); special != specialTokenToId_.end()) {
            ids.push_back(special->second);
        } else if (const PieceEntry* piece = findPiece(token)) {
            ids.push_back(piece->id);
        } else {
            ids.push_back(namedIds_.unkTokenId);
        }
    }
    return ids;
}

std::vector<TokenId> UnigramTokenizer::encode(std::string_view text) const {
    return tokensToIds(tokenize(text));
}

std::vector<TokenId> UnigramTokenizer::encodeWithSpecialTokens(std::string_view text) const {
    std::vector<TokenId> ids{namedIds_.clsTokenId};
    const std::vector<TokenId> inner = encode(text);
    ids.insert(ids.end(), inner.begin(), inner.end());
    ids.push_back(namedIds_.sepTokenId);
    return ids;
}

std::vector<std::string> UnigramTokenizer::idsToTokens(const std::vector<TokenId>& ids) const {
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (const TokenId id : ids) {
        if (const std::optional<std::string_view> token = idToToken(id)) {
            tokens.emplace_back(*token);
        }
    }
    return tokens;
}

std::string UnigramTokenizer::decode(const std::vector<TokenId>& ids) const {
    std::string text;
    std::string pendingBytes;  // a run of byte tokens, decoded together so multi-byte characters join
    const auto flushBytes = [&] {
        text += toValidUtf8(pendingBytes);
        pendingBytes.clear();
    };
    for (const std::string& token : idsToTokens(ids)) {
        // Skipped tokens (special ones, byte tokens without a byte) do not end a run of bytes.
        if (specialTokens_.contains(token)) {
            continue;
        }
        if (looksLikeByteToken(token)) {
            if (const std::optional<std::uint8_t> byte = parseByteToken(token)) {
                pendingBytes.push_back(static_cast<char>(*byte));
            }
            continue;
        }
        flushBytes();
        for (std::size_t offset = 0; offset < token.size();) {
            if (std::string_view(token).substr(offset).starts_with(metaspaceString)) {
                text += ' ';
                offset += metaspaceString.size();
            } else {
                text += token[offset++];
            }
        }
    }
    flushBytes();
    if (text.starts_with(' ')) {
        text.erase(0, 1);
    }
    return text;
}

std::optional<TokenId> UnigramTokenizer::tokenToId(std::string_view piece) const {
    const PieceEntry* entry = findPiece(piece);
    return entry == nullptr ? std::nullopt : std::optional<TokenId>(entry->id);
}

TokenId UnigramTokenizer::largestId() const {
    TokenId largest = 0;
    for (const auto& [piece, entry] : vocab_) {
        largest = std::max(largest, entry.id);
    }
    for (const auto& [content, id] : specialTokenToId_) {
        largest = std::max(largest, id);
    }
    for (const NamedToken& named : kNamedTokens) {
        largest = std::max(largest, namedIds_.*named.field);
    }
    return largest;
}

std::optional<std::string_view> UnigramTokenizer::idToToken(TokenId id) const {
    const auto found = idToToken_.find(id);
    return found == idToToken_.end() ? std::nullopt : std::optional<std::string_view>(found->second);
}

}  // namespace gliner2
