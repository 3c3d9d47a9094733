#include "LayerNorm.h"

#include <mlx/fast.h>
#include <mlx/ops.h>

namespace gliner2::layers {

LayerNorm::LayerNorm(int dims, float eps) : eps_(eps) {
    addParameter("weight", mx::ones({dims}));
    addParameter("bias", mx::zeros({dims}));
}

mx::array LayerNorm::operator()(const mx::array& input) const {
    return mx::fast::layer_norm(input, weight(), bias(), eps_);
}

}  // namespace gliner2::layers
