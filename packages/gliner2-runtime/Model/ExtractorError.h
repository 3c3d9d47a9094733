// ExtractorError.h: a forward step of the extractor (encode, computeSpanRep, computeSpanScores) that
// could not run: inputs of the wrong shape, or mlx refusing to build or run the computation. The
// message names the step. The extraction pipeline catches it, so one failed text fails its own call
// and nothing else.
#pragma once

#include <stdexcept>

namespace gliner2 {

class ExtractorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace gliner2
