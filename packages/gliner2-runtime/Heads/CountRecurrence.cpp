#include "CountRecurrence.h"

#include <mlx/ops.h>

#include <algorithm>

namespace gliner2::heads {

int instanceCount(int count, int maxCount) {
    return std::max(0, std::min(maxCount, count));
}

mx::array recurOverInstances(const layers::Embedding& posEmbedding, const GRU& gru, const mx::array& fields,
                             int instances) {
    const int fieldCount = fields.shape(0);
    const int width = fields.shape(1);
    const mx::array positions = posEmbedding(mx::arange(instances, mx::int32));  // [n, D]
    const mx::array inputs = mx::broadcast_to(mx::expand_dims(positions, 1), {instances, fieldCount, width});
    return gru(inputs, mx::expand_dims(fields, 0)).first;
}

}  // namespace gliner2::heads
