// Linear.h: y = x·Wᵀ + b, with `weight` of shape [out, in] and an optional `bias` of shape [out].
// Fresh weights and bias are uniform in ±1/√in, as mlx initialises its linear layers. The product is
// the runtime's own kernel (KernelOps.h), which can apply an activation to it on the way out.
#pragma once

#include <Kernels/MatrixProduct.h>
#include <Layers/UnaryLayer.h>

namespace gliner2::layers {

class Linear final : public UnaryLayer {
public:
    Linear(int inputDims, int outputDims, bool withBias = true);
    mx::array operator()(const mx::array& input) const override;
    // activation(x·Wᵀ + b) in one pass.
    mx::array operator()(const mx::array& input, kernels::Activation activation) const;

    const mx::array& weight() const { return parameter("weight"); }
    bool hasBias() const { return hasParameter("bias"); }
    // Throws std::logic_error when the layer was built without a bias.
    const mx::array& bias() const { return parameter("bias"); }
};

}  // namespace gliner2::layers
