#include "GLiNER2Error.h"

namespace gliner2 {

GLiNER2Error::GLiNER2Error(Kind kind, const std::string& prefix, const std::string& text)
    : std::runtime_error(prefix + text), kind_(kind), text_(text) {}

GLiNER2Error GLiNER2Error::fileNotFound(const std::string& text) {
    return {Kind::fileNotFound, "File not found: ", text};
}

GLiNER2Error GLiNER2Error::invalidConfig(const std::string& text) {
    return {Kind::invalidConfig, "Invalid configuration: ", text};
}

GLiNER2Error GLiNER2Error::unsupportedFormat(const std::string& text) {
    return {Kind::unsupportedFormat, "Unsupported format: ", text};
}

GLiNER2Error GLiNER2Error::weightLoadingFailed(const std::string& text) {
    return {Kind::weightLoadingFailed, "Failed to load weights: ", text};
}

}  // namespace gliner2
