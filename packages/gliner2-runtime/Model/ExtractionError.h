// ExtractionError.h: an extraction call that could not compute its answer: mlx refused or failed a
// step (an allocation that cannot be served, say), or the caller asked for batches of 0 texts. Its
// description is "Extraction failed: <what went wrong>". The call that throws it returns nothing, so
// a failure is never mistaken for a text without entities; the model stays usable for the next call.
#pragma once

#include <stdexcept>
#include <string>

namespace gliner2 {

class ExtractionError : public std::runtime_error {
public:
    explicit ExtractionError(const std::string& what) : std::runtime_error("Extraction failed: " + what) {}
};

}  // namespace gliner2
