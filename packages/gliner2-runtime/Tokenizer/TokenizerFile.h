// TokenizerFile.h: what the unigram tokenizer takes from a tokenizer.json, read strictly enough that
// a malformed file can never crash it. Read are `model.vocab`, an array whose element i is
// [piece, score] for id i, and `added_tokens`, whose entries with "special": true are the special
// tokens; every other member (normaliser, pre-tokeniser, model type…) is ignored.
#pragma once

#include <Tokenizer/TokenId.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2 {

struct VocabularyPiece {
    std::string piece;
    float score = 0;  // a log probability
};

struct SpecialToken {
    std::string content;
    TokenId id = 0;
};

struct TokenizerFile {
    // One entry per element of model.vocab: an element's position is its id, so a malformed element
    // (not an array, fewer than two members, a piece that is not a string) stays as nullopt.
    std::vector<std::optional<VocabularyPiece>> vocabulary;
    std::vector<SpecialToken> specialTokens;  // in file order
};

// Throws nlohmann::json::parse_error for bytes that are not JSON, and TokenizerError::invalidFormat
// for a number too large for a double, a top level that is not an object or a missing or mistyped
// model.vocab. Malformed vocabulary
// elements and added tokens are skipped silently: a score that is not a number reads as 0; an added
// token needs a string content that is not empty, an id in 0 … 2^31 − 1 and "special": true.
TokenizerFile readTokenizerFile(std::string_view jsonBytes);

}  // namespace gliner2
