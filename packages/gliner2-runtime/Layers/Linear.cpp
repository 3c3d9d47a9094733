#include "Linear.h"

#include <Layers/KernelOps.h>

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
    return (*this)(input, kernels::Activation::none);
}

mx::array Linear::operator()(const mx::array& input, kernels::Activation activation) const {
    return linearKernel(input, {{weight(), hasBias() ? std::optional<mx::array>(bias()) : std::nullopt}},
                        activation);
}

}  // namespace gliner2::layers
