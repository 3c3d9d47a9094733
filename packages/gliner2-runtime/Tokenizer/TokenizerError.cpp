#include "TokenizerError.h"

namespace gliner2 {

TokenizerError::TokenizerError(Kind kind, const std::string& description, const std::string& message)
    : std::runtime_error(description), kind_(kind), message_(message) {}

TokenizerError TokenizerError::invalidFormat(const std::string& message) {
    return TokenizerError(Kind::invalidFormat, "Invalid tokenizer format: " + message, message);
}

TokenizerError TokenizerError::fileNotFound(const std::string& message) {
    return TokenizerError(Kind::fileNotFound, "Tokenizer file not found: " + message, message);
}

TokenizerError TokenizerError::tokenNotFound(const std::string& message) {
    return TokenizerError(Kind::tokenNotFound, "Token not found in vocabulary: " + message, message);
}

}  // namespace gliner2
