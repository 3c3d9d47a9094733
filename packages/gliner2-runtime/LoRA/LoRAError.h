// LoRAError.h: why an adapter folder cannot be used: its configuration file cannot be read, does not
// decode, or names a rank below 1, or its factors do not fit the weights they adapt. The message
// names the file or the tensor at fault. Raised before any weight of the model changes.
#pragma once

#include <stdexcept>
#include <string>

namespace gliner2::lora {

class LoRAError : public std::runtime_error {
public:
    enum class Kind {
        unreadableFile,  // adapter_config.json is missing or cannot be read
        notDecodable,    // not JSON, not an object, a missing key or a value of the wrong JSON type
        invalidAdapter,  // decoded, but a rank below 1, or factors whose product misses their weight's shape
    };
    LoRAError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace gliner2::lora
