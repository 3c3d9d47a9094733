#include "Dropout.h"

#include <mlx/ops.h>
#include <mlx/random.h>

#include <stdexcept>
#include <string>

namespace gliner2::layers {

Dropout::Dropout(float probability) : probability_(probability) {
    if (!(probability >= 0.0f && probability < 1.0f)) {
        throw std::invalid_argument("dropout probability must be in [0, 1), not " +
                                    std::to_string(probability));
    }
}

mx::array Dropout::operator()(const mx::array& input) const {
    if (!isTraining() || probability_ == 0.0f) {
        return input;
    }
    const float keep = 1.0f - probability_;
    const mx::array kept = mx::random::bernoulli(mx::array(keep), input.shape());
    return mx::multiply(mx::where(kept, input, mx::zeros_like(input)), mx::array(1.0f / keep, input.dtype()));
}

}  // namespace gliner2::layers
