#include "KernelOps.h"

#include <Kernels/RowNorm.h>
#include <Layers/KernelPrimitive.h>
#include <Layers/ShapeText.h>

#include <mlx/ops.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace gliner2::layers {

namespace {

class LinearPrimitive final : public KernelPrimitive {
public:
    // Inputs: x, then each block's weight followed by its bias when `biased[i]`.
    LinearPrimitive(std::vector<bool> biased, kernels::Activation activation)
        : KernelPrimitive(kernelStream()), biased_(std::move(biased)), activation_(activation) {}

    const char* name() const override { return "GLiNER2LinearKernel"; }

protected:
    std::function<void()> kernel(const std::vector<mx::array>& inputs, mx::array& output) const override {
        const mx::array& x = inputs.front();
        const int inner = x.shape(-1);
        const int rows = inner == 0 ? static_cast<int>(output.size()) / std::max(output.shape(-1), 1)
                                    : static_cast<int>(x.size() / static_cast<std::size_t>(inner));
        std::vector<kernels::WeightRows> weights;
        std::size_t next = 1;
        for (const bool hasBias : biased_) {
            const mx::array& weight = inputs[next++];
            const float* bias = hasBias ? inputs[next++].data<float>() : nullptr;
            weights.push_back({weight.data<float>(), static_cast<std::size_t>(inner), weight.shape(0), bias});
        }
        return [x = x.data<float>(), rows, inner, weights = std::move(weights), activation = activation_,
                out = output.data<float>(), features = static_cast<std::size_t>(output.shape(-1))] {
            kernels::multiplyTransposed(x, static_cast<std::size_t>(inner), rows, inner, weights, activation,
                                        out, features, kernels::Threading::shared);
        };
    }

private:
    std::vector<bool> biased_;
    kernels::Activation activation_;
};

class LayerNormPrimitive final : public KernelPrimitive {
public:
    // Inputs: x, scale, shift, then the residual when `withResidual`.
    LayerNormPrimitive(bool withResidual, float eps)
        : KernelPrimitive(kernelStream()), withResidual_(withResidual), eps_(eps) {}

    const char* name() const override { return "GLiNER2LayerNormKernel"; }

protected:
    std::function<void()> kernel(const std::vector<mx::array>& inputs, mx::array& output) const override {
        const int width = inputs[0].shape(-1);
        const int rows =
            width == 0 ? 0 : static_cast<int>(inputs[0].size() / static_cast<std::size_t>(width));
        const kernels::RowNormParameters parameters{inputs[1].data<float>(), inputs[2].data<float>(), eps_};
        return [x = inputs[0].data<float>(), residual = withResidual_ ? inputs[3].data<float>() : nullptr,
                rows, width, parameters, out = output.data<float>()] {
            kernels::normaliseRows(x, residual, rows, width, parameters, out);
        };
    }

private:
    bool withResidual_;
    float eps_;
};

void requireShape(bool holds, const std::string& what, const mx::array& operand, const mx::array& input) {
    if (!holds) {
        throw std::invalid_argument(what + " " + shapeText(operand.shape()) + " does not fit the input " +
                                    shapeText(input.shape()));
    }
}

}  // namespace

mx::array kernelOperand(const mx::array& array) {
    return mx::contiguous(array.dtype() == mx::float32 ? array : mx::astype(array, mx::float32));
}

mx::array inTypeOf(const mx::array& result, const mx::array& input) {
    const bool floating = mx::issubdtype(input.dtype(), mx::floating);
    return floating && input.dtype() != mx::float32 ? mx::astype(result, input.dtype()) : result;
}

mx::array linearKernel(const mx::array& x, const std::vector<WeightAndBias>& blocks,
                       kernels::Activation activation) {
    if (x.ndim() == 0) {
        throw std::invalid_argument("a linear layer's input needs at least one axis");
    }
    const int inner = x.shape(-1);
    std::vector<mx::array> inputs{kernelOperand(x)};
    std::vector<bool> biased;
    int features = 0;
    for (const WeightAndBias& block : blocks) {
        requireShape(block.weight.ndim() == 2 && block.weight.shape(1) == inner, "weight", block.weight, x);
        inputs.push_back(kernelOperand(block.weight));
        if (block.bias) {
            requireShape(block.bias->ndim() == 1 && block.bias->shape(0) == block.weight.shape(0), "bias",
                         *block.bias, block.weight);
            inputs.push_back(kernelOperand(*block.bias));
        }
        biased.push_back(block.bias.has_value());
        features += block.weight.shape(0);
    }
    mx::Shape shape = x.shape();
    shape.back() = features;
    return inTypeOf(
        mx::array(std::move(shape), mx::float32,
                  std::make_shared<LinearPrimitive>(std::move(biased), activation), std::move(inputs)),
        x);
}

mx::array layerNormKernel(const mx::array& x, const std::optional<mx::array>& residual,
                          const mx::array& scale, const mx::array& shift, float eps) {
    if (x.ndim() == 0) {
        throw std::invalid_argument("LayerNorm's input needs at least one axis");
    }
    const int width = x.shape(-1);
    requireShape(scale.ndim() == 1 && scale.shape(0) == width, "scale", scale, x);
    requireShape(shift.ndim() == 1 && shift.shape(0) == width, "shift", shift, x);
    std::vector<mx::array> inputs{kernelOperand(x), kernelOperand(scale), kernelOperand(shift)};
    if (residual) {
        requireShape(residual->shape() == x.shape(), "residual", *residual, x);
        inputs.push_back(kernelOperand(*residual));
    }
    return inTypeOf(
        mx::array(x.shape(), mx::float32, std::make_shared<LayerNormPrimitive>(residual.has_value(), eps),
                  std::move(inputs)),
        x);
}

}  // namespace gliner2::layers
