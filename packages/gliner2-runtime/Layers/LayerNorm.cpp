#include "LayerNorm.h"

#include <Layers/KernelOps.h>

#include <mlx/ops.h>

namespace gliner2::layers {

LayerNorm::LayerNorm(int dims, float eps) : eps_(eps) {
    addParameter("weight", mx::ones({dims}));
    addParameter("bias", mx::zeros({dims}));
}

mx::array LayerNorm::operator()(const mx::array& input) const {
    return layerNormKernel(input, std::nullopt, weight(), bias(), eps_);
}

mx::array LayerNorm::operator()(const mx::array& input, const mx::array& residual) const {
    return layerNormKernel(input, residual, weight(), bias(), eps_);
}

}  // namespace gliner2::layers
