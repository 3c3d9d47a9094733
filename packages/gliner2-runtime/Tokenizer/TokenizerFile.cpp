#include "TokenizerFile.h"

#include <Tokenizer/TokenizerError.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace gliner2 {

namespace {

using nlohmann::json;

// A double narrowed to a float the IEEE way: beyond the float range it becomes an infinity (a plain
// cast would be undefined behaviour there).
float toScore(double value) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (value > kLargest) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -kLargest) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

std::optional<VocabularyPiece> readPiece(const json& element) {
    if (!element.is_array() || element.size() < 2 || !element[0].is_string()) {
        return std::nullopt;
    }
    const json& score = element[1];
    // Booleans are not numbers here, unlike in some JSON readers.
    const float value = score.is_number() ? toScore(score.get<double>()) : 0.0f;
    return VocabularyPiece{element[0].get<std::string>(), value};
}

// The id of an added token when it is an integer that fits a TokenId and is not negative: a
// negative or oversized id would index outside the encoder's embedding table.
std::optional<TokenId> readTokenId(const json& id) {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<TokenId>::max());
    if (id.is_number_unsigned()) {
        const auto value = id.get<std::uint64_t>();
        return value <= kLargest ? std::optional<TokenId>(static_cast<TokenId>(value)) : std::nullopt;
    }
    if (id.is_number_integer()) {
        const auto value = id.get<std::int64_t>();
        return value >= 0 && static_cast<std::uint64_t>(value) <= kLargest
                   ? std::optional<TokenId>(static_cast<TokenId>(value))
                   : std::nullopt;
    }
    return std::nullopt;
}

std::optional<SpecialToken> readSpecialToken(const json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto content = entry.find("content");
    const auto id = entry.find("id");
    const auto special = entry.find("special");
    if (content == entry.end() || !content->is_string() || id == entry.end() || special == entry.end() ||
        !special->is_boolean() || !special->get<bool>()) {
        return std::nullopt;
    }
    const std::optional<TokenId> tokenId = readTokenId(*id);
    // An empty special token would match everywhere and never move the pre-tokeniser on.
    if (!tokenId || content->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return SpecialToken{content->get<std::string>(), *tokenId};
}

}  // namespace

TokenizerFile readTokenizerFile(std::string_view jsonBytes) {
    json document;
    try {
        document = json::parse(jsonBytes);
    } catch (const json::out_of_range&) {
        // A number beyond a double ("1e999") is well-formed JSON that the parser cannot hold.
        throw TokenizerError::invalidFormat("Failed to parse tokenizer.json");
    }
    if (!document.is_object()) {
        throw TokenizerError::invalidFormat("Failed to parse tokenizer.json");
    }
    const auto model = document.find("model");
    if (model == document.end() || !model->is_object()) {
        throw TokenizerError::invalidFormat("Missing model.vocab in tokenizer.json");
    }
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_array()) {
        throw TokenizerError::invalidFormat("Missing model.vocab in tokenizer.json");
    }

    TokenizerFile file;
    file.vocabulary.reserve(vocab->size());
    for (const json& element : *vocab) {
        file.vocabulary.push_back(readPiece(element));
    }
    const auto addedTokens = document.find("added_tokens");
    if (addedTokens != document.end() && addedTokens->is_array()) {
        for (const json& entry : *addedTokens) {
            if (std::optional<SpecialToken> token = readSpecialToken(entry)) {
                file.specialTokens.push_back(std::move(*token));
            }
        }
    }
    return file;
}

}  // namespace gliner2
