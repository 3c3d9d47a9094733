// KernelOps.h: mlx operations that the runtime's own kernels compute (Kernels/): the linear layers'
// product with its bias and activation, and LayerNorm with the residual sum before it. They return
// lazy arrays like any mlx operation. The kernels compute in float32: operands of another element type
// are converted, and a floating-point input gets its result back in its own type.
//
// Shapes are checked when the operation is made: a weight whose inner size differs from the input's
// last axis, or parameters of another width, throw std::invalid_argument naming both shapes.
#pragma once

#include <Kernels/MatrixProduct.h>
#include <Layers/Module.h>

#include <optional>
#include <vector>

namespace gliner2::layers {

struct WeightAndBias {
    mx::array weight;               // [features, inner]
    std::optional<mx::array> bias;  // [features]
};

// activation(x · Wᵢᵀ + bᵢ) for each block i, side by side: x [..., inner] → [..., Σ featuresᵢ].
mx::array linearKernel(const mx::array& x, const std::vector<WeightAndBias>& blocks,
                       kernels::Activation activation = kernels::Activation::none);

// LayerNorm over the last axis of x + residual (or of x): [..., width] with scale and shift [width].
mx::array layerNormKernel(const mx::array& x, const std::optional<mx::array>& residual,
                          const mx::array& scale, const mx::array& shift, float eps);

// The operand as the kernels take it: float32, row-contiguous (copied only when it is not).
mx::array kernelOperand(const mx::array& array);
// A kernel's float32 result in the element type of the input it was computed from.
mx::array inTypeOf(const mx::array& result, const mx::array& input);

}  // namespace gliner2::layers
