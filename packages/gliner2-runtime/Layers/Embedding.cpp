#include "Embedding.h"

#include <mlx/ops.h>
#include <mlx/random.h>

#include <cmath>

namespace gliner2::layers {

Embedding::Embedding(int count, int dims) {
    const float deviation = std::sqrt(1.0f / static_cast<float>(dims));
    addParameter("weight", mx::random::normal({count, dims}, mx::float32, 0.0f, deviation));
}

mx::array Embedding::operator()(const mx::array& ids) const {
    return mx::take(weight(), ids, 0);
}

}  // namespace gliner2::layers
