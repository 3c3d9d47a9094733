#include "TokenPoolingType.h"

namespace gliner2 {

std::string_view tokenPoolingText(TokenPoolingType pooling) {
    switch (pooling) {
        case TokenPoolingType::first:
            return "first";
        case TokenPoolingType::mean:
            return "mean";
        case TokenPoolingType::max:
            return "max";
    }
    return "first";  // not reached: every case returns
}

std::optional<TokenPoolingType> tokenPoolingFromText(std::string_view text) {
    for (const TokenPoolingType pooling :
         {TokenPoolingType::first, TokenPoolingType::mean, TokenPoolingType::max}) {
        if (tokenPoolingText(pooling) == text) {
            return pooling;
        }
    }
    return std::nullopt;
}

}  // namespace gliner2
