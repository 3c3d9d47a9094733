#include "Linear.h"

#include <mlx/ops.h>
#include <mlx/random.h>

#include <cmath>

namespace gliner2::layers {

Linear::Linear(int inputDims, int outputDims, bool withBias) {
    const float scale = std::sqrt(1.0f / static_cast<float>(inputDims));
    addParameter("weight", mx::random::uniform(-scale, scale, {outputDims, inputDims}));
    if (withBias) {
        addParameter("bias", mx::random::uniform(-scale, scale, {outputDims}));
    }
}

mx::array Linear::operator()(const mx::array& input) const {
    // The transposed weight is a view: the matrix product reads it in place.
    if (hasBias()) {
        return mx::addmm(bias(), input, mx::transpose(weight()));
    }
    return mx::matmul(input, mx::transpose(weight()));
}

}  // namespace gliner2::layers
