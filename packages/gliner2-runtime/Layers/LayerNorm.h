// LayerNorm.h: normalises the last axis to mean 0 and variance 1 (variance + eps under the root),
// then scales by `weight` (starts at 1) and shifts by `bias` (starts at 0), both of shape [dims].
#pragma once

#include <Layers/UnaryLayer.h>

namespace gliner2::layers {

class LayerNorm final : public UnaryLayer {
public:
    explicit LayerNorm(int dims, float eps = 1e-5f);
    mx::array operator()(const mx::array& input) const override;

    const mx::array& weight() const { return parameter("weight"); }
    const mx::array& bias() const { return parameter("bias"); }
    float eps() const { return eps_; }

private:
    float eps_;
};

}  // namespace gliner2::layers
