// TokenizerError.h: why a tokenizer could not be built. The tokenizer itself raises only
// invalidFormat; the other two kinds are there for callers that look tokens or files up for it.
#pragma once

#include <stdexcept>
#include <string>

namespace gliner2 {

class TokenizerError : public std::runtime_error {
public:
    enum class Kind { invalidFormat, fileNotFound, tokenNotFound };

    static TokenizerError invalidFormat(const std::string& message);
    static TokenizerError fileNotFound(const std::string& message);
    static TokenizerError tokenNotFound(const std::string& message);

    Kind kind() const { return kind_; }
    // The message without its prefix; what() gives the readable description.
    const std::string& message() const { return message_; }

private:
    TokenizerError(Kind kind, const std::string& description, const std::string& message);

    Kind kind_;
    std::string message_;
};

}  // namespace gliner2
