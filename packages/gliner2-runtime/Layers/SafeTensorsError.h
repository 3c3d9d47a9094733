// SafeTensorsError.h: what is wrong with a weight file, with the readable descriptions
// "Invalid SafeTensors format: <detail>", "Unsupported dtype: <dtype>", "Weight not found: <name>" and
// "Shape mismatch: expected [768, 768], got [768, 3072]".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace gliner2::layers {

class SafeTensorsError : public std::runtime_error {
public:
    enum class Kind { invalidFormat, unsupportedDtype, weightNotFound, shapeMismatch };

    static SafeTensorsError invalidFormat(const std::string& detail);
    static SafeTensorsError unsupportedDtype(const std::string& dtype);
    static SafeTensorsError weightNotFound(const std::string& name);
    static SafeTensorsError shapeMismatch(const std::vector<std::int64_t>& expected,
                                          const std::vector<std::int64_t>& got);

    Kind kind() const { return kind_; }

private:
    SafeTensorsError(Kind kind, const std::string& description);
    Kind kind_;
};

}  // namespace gliner2::layers
