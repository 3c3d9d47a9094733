// UnigramTokenizer.h: the sub-word tokenizer of the GLiNER2 encoder. Turns text into the pieces and
// ids of a unigram vocabulary (one log-probability score per piece) plus the special tokens added
// for GLiNER2's prompts, and turns ids back into text. Built once per model from its
// tokenizer.json (see TokenizerFile.h) and immutable afterwards, so any thread may use it at once.
//
// Words are the runs of non-whitespace characters, each prefixed with the metaspace "▁"; special
// tokens are recognised anywhere, also glued to a word. A word is searched as a whole first, then
// split by a Viterbi search over pieces of at most 50 characters; a word the vocabulary cannot cover
// falls back to single characters and <0xNN> byte tokens. Characters are grapheme clusters.
#pragma once

#include <Tokenizer/TokenId.h>
#include <Tokenizer/TokenizerFile.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gliner2 {

// The ids of the tokens the runtime names, each from the special tokens, else the vocabulary, else
// a fixed fallback (in brackets).
struct NamedTokenIds {
    TokenId padTokenId = 0;               // "[PAD]" (0)
    TokenId clsTokenId = 1;               // "[CLS]" (1)
    TokenId sepTokenId = 2;               // "[SEP]" (2)
    TokenId unkTokenId = 3;               // "[UNK]" (3)
    TokenId maskTokenId = 128000;         // "[MASK]" (128000)
    TokenId sepStructId = 128001;         // "[SEP_STRUCT]" (128001)
    TokenId sepTextId = 128002;           // "[SEP_TEXT]" (128002)
    TokenId pTokenId = 128003;            // "[P]" (128003)
    TokenId cTokenId = 128004;            // "[C]" (128004)
    TokenId eTokenId = 128005;            // "[E]" (128005)
    TokenId rTokenId = 128006;            // "[R]" (128006)
    TokenId lTokenId = 128007;            // "[L]" (128007)
    TokenId exampleTokenId = 128008;      // "[EXAMPLE]" (128008)
    TokenId outputTokenId = 128009;       // "[OUTPUT]" (128009)
    TokenId descriptionTokenId = 128010;  // "[DESCRIPTION]" (128010)
};

class UnigramTokenizer {
public:
    // U+2581 LOWER ONE EIGHTH BLOCK: marks the start of a whitespace-separated word in pieces.
    static constexpr char32_t metaspace = U'\u2581';
    static constexpr std::string_view metaspaceString = "\u2581";

    // Reads the whole file; a read failure is thrown as std::filesystem::filesystem_error.
    // Otherwise throws what the data constructor throws.
    static UnigramTokenizer fromFile(const std::filesystem::path& tokenizerJsonPath);
    // Throws nlohmann::json::parse_error for bytes that are not JSON and TokenizerError for a file
    // without a usable model.vocab (TokenizerFile.h).
    explicit UnigramTokenizer(std::string_view tokenizerJsonData);

    // Text to pieces; never fails. Whitespace-only text gives none.
    std::vector<std::string> tokenize(std::string_view text) const;
    // One id per piece: the special token's id, else the vocabulary's, else unkTokenId.
    std::vector<TokenId> tokensToIds(const std::vector<std::string>& tokens) const;
    std::vector<TokenId> encode(std::string_view text) const;
    // encode() between clsTokenId and sepTokenId.
    std::vector<TokenId> encodeWithSpecialTokens(std::string_view text) const;
    // Ids without a text are dropped, so the result can be shorter.
    std::vector<std::string> idsToTokens(const std::vector<TokenId>& ids) const;
    // Special tokens are skipped, byte tokens decoded together as UTF-8 (invalid bytes become
    // U+FFFD), "▁" becomes a space, and one leading space is removed.
    std::string decode(const std::vector<TokenId>& ids) const;
    // The vocabulary alone: a special token the vocabulary does not hold gives nullopt.
    std::optional<TokenId> tokenToId(std::string_view piece) const;
    // Special ids give their content. The view lives as long as the tokenizer.
    std::optional<std::string_view> idToToken(TokenId id) const;
    // The largest id the tokenizer can hand out: of the vocabulary, the special tokens and the named
    // ids (their fixed fallbacks included). A model's word-embedding table must have more rows.
    TokenId largestId() const;
    // The number of distinct vocabulary pieces.
    std::size_t vocabSize() const { return vocab_.size(); }
    const NamedTokenIds& namedIds() const { return namedIds_; }

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <typename Value>
    using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;
    struct PieceEntry {
        TokenId id;
        float score;
    };

    explicit UnigramTokenizer(TokenizerFile file);
    // Pre-tokens of already valid UTF-8 text, as views into it: special tokens and words.
    std::vector<std::string_view> preTokenize(std::string_view text) const;
    // The special token that starts at text[offset] and ends on a character boundary (the longest
    // when several do), or an empty view.
    std::string_view specialTokenAt(std::string_view text, std::size_t offset,
                                    const std::vector<std::size_t>& boundaries,
                                    std::size_t boundaryIndex) const;
    std::vector<std::string> viterbiTokenize(std::string_view word) const;
    std::vector<std::string> fallbackTokenize(std::string_view word,
                                              const std::vector<std::size_t>& boundaries) const;
    const PieceEntry* findPiece(std::string_view piece) const;

    StringMap<PieceEntry> vocab_;
    std::unordered_map<TokenId, std::string> idToToken_;
    std::unordered_set<std::string, StringHash, std::equal_to<>> specialTokens_;
    StringMap<TokenId> specialTokenToId_;
    NamedTokenIds namedIds_;
    // The special tokens by their first byte, longest first: pre-tokenisation tests every text
    // position, and most positions start no special token at all.
    std::array<std::vector<std::string>, 256> specialTokensByFirstByte_;
};

}  // namespace gliner2
