#include "HostScores.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cmath>

namespace gliner2 {

namespace mx = mlx::core;

std::vector<float> hostScores(const mx::array& scores) {
    // A slice keeps its parent's strides; reading its buffer as a dense matrix would mix up rows.
    mx::array dense = mx::contiguous(mx::astype(scores, mx::float32));
    mx::eval(dense);
    const float* data = dense.data<float>();
    return std::vector<float>(data, data + dense.size());
}

std::optional<std::size_t> argmaxPosition(const std::vector<float>& values) {
    std::optional<std::size_t> best;
    for (std::size_t position = 0; position < values.size(); ++position) {
        const float value = values[position];
        if (!best || (std::isnan(values[*best]) && !std::isnan(value)) || value > values[*best]) {
            best = position;
        }
    }
    return best;
}

}  // namespace gliner2
