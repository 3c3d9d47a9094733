// GLiNER2Error.h: what the model loader reports, each with its readable description:
//   fileNotFound        "File not found: <text>"          no weights in the model folder
//   invalidConfig       "Invalid configuration: <text>"   a tokenizer whose ids the vocabulary lacks
//   unsupportedFormat   "Unsupported format: <text>"      (no operation raises it)
//   weightLoadingFailed "Failed to load weights: <text>"  no base weights for an adapter, or an mlx
//                                                         failure while reading or merging weights
#pragma once

#include <stdexcept>
#include <string>

namespace gliner2 {

class GLiNER2Error : public std::runtime_error {
public:
    enum class Kind { fileNotFound, invalidConfig, unsupportedFormat, weightLoadingFailed };

    static GLiNER2Error fileNotFound(const std::string& text);
    static GLiNER2Error invalidConfig(const std::string& text);
    static GLiNER2Error unsupportedFormat(const std::string& text);
    static GLiNER2Error weightLoadingFailed(const std::string& text);

    Kind kind() const { return kind_; }
    // The text without its prefix.
    const std::string& text() const { return text_; }

private:
    GLiNER2Error(Kind kind, const std::string& prefix, const std::string& text);

    Kind kind_;
    std::string text_;
};

}  // namespace gliner2
