// TokenPoolingType.h: how the word vector is pooled from the encoder vectors of a word's sub-tokens
// (its first, their mean or their maximum). The model configuration names it; the input processor
// carries it for the extraction pipeline, which pools. Raw values "first", "mean", "max".
#pragma once

#include <optional>
#include <string_view>

namespace gliner2 {

enum class TokenPoolingType { first, mean, max };

// "first", "mean", "max".
std::string_view tokenPoolingText(TokenPoolingType pooling);
// nullopt for any other text.
std::optional<TokenPoolingType> tokenPoolingFromText(std::string_view text);

}  // namespace gliner2
