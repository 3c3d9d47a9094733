// LayerNorm.h: normalises the last axis to mean 0 and variance 1 (variance + eps under the root),
// then scales by `weight` (starts at 1) and shifts by `bias` (starts at 0), both of shape [dims].
// Computed by the runtime's own kernel (KernelOps.h), which can add a residual first.
#pragma once

#include <Layers/UnaryLayer.h>

namespace gliner2::layers {

class LayerNorm final : public UnaryLayer {
public:
    explicit LayerNorm(int dims, float eps = 1e-5f);
    mx::array operator()(const mx::array& input) const override;
    // LayerNorm(input + residual) in one pass: the residual sum of a post-LayerNorm layer.
    mx::array operator()(const mx::array& input, const mx::array& residual) const;

    const mx::array& weight() const { return parameter("weight"); }
    const mx::array& bias() const { return parameter("bias"); }
    float eps() const { return eps_; }

private:
    float eps_;
};

}  // namespace gliner2::layers
