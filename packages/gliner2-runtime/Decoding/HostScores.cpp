#include "HostScores.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

namespace gliner2 {

namespace mx = mlx::core;

std::vector<float> hostScores(const mx::array& scores) {
    // A slice keeps its parent's strides; reading its buffer as a dense matrix would mix up rows.
    mx::array dense = mx::contiguous(mx::astype(scores, mx::float32));
    mx::eval(dense);
    const float* data = dense.data<float>();
    return std::vector<float>(data, data + dense.size());
}

}  // namespace gliner2
