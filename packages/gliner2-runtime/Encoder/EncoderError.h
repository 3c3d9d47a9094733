// EncoderError.h: what the DeBERTa encoder refuses: a configuration it cannot be built with, or a
// forward call whose ids or mask do not fit it. The message names the value at fault.
#pragma once

#include <stdexcept>

namespace gliner2::encoder {

class EncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace gliner2::encoder
