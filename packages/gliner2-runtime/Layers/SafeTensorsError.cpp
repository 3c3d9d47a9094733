#include "SafeTensorsError.h"

namespace gliner2::layers {

namespace {

std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        text += (index == 0 ? "" : ", ") + std::to_string(values[index]);
    }
    return text + "]";
}

}  // namespace

SafeTensorsError::SafeTensorsError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

SafeTensorsError SafeTensorsError::invalidFormat(const std::string& detail) {
    return {Kind::invalidFormat, "Invalid SafeTensors format: " + detail};
}

SafeTensorsError SafeTensorsError::unsupportedDtype(const std::string& dtype) {
    return {Kind::unsupportedDtype, "Unsupported dtype: " + dtype};
}

SafeTensorsError SafeTensorsError::weightNotFound(const std::string& name) {
    return {Kind::weightNotFound, "Weight not found: " + name};
}

SafeTensorsError SafeTensorsError::shapeMismatch(const std::vector<std::int64_t>& expected,
                                                 const std::vector<std::int64_t>& got) {
    return {Kind::shapeMismatch,
            "Shape mismatch: expected " + bracketed(expected) + ", got " + bracketed(got)};
}

}  // namespace gliner2::layers
