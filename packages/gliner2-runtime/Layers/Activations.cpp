#include "Activations.h"

#include <Config/RawValues.h>

#include <mlx/ops.h>

#include <cmath>

namespace gliner2::layers {

mx::array gelu(const mx::array& input) {
    const mx::array half(0.5f, input.dtype());
    const mx::array one(1.0f, input.dtype());
    const mx::array inverseRootTwo(static_cast<float>(1.0 / std::sqrt(2.0)), input.dtype());
    return mx::multiply(mx::multiply(input, half),
                        mx::add(one, mx::erf(mx::multiply(input, inverseRootTwo))));
}

mx::array ReLU::operator()(const mx::array& input) const {
    return mx::maximum(input, mx::array(0.0f, input.dtype()));
}

mx::array Tanh::operator()(const mx::array& input) const {
    return mx::tanh(input);
}

mx::array Sigmoid::operator()(const mx::array& input) const {
    return mx::sigmoid(input);
}

mx::array LeakyReLU::operator()(const mx::array& input) const {
    return mx::maximum(input, mx::multiply(input, mx::array(negativeSlope_, input.dtype())));
}

mx::array GELU::operator()(const mx::array& input) const {
    return gelu(input);
}

namespace {

constexpr config::RawValue<ActivationType> kActivations[] = {
    {ActivationType::relu, "relu"},       {ActivationType::tanh, "tanh"},
    {ActivationType::sigmoid, "sigmoid"}, {ActivationType::leakyRelu, "leaky_relu"},
    {ActivationType::gelu, "gelu"},
};

}  // namespace

std::string_view rawValue(ActivationType type) {
    return config::rawTextOf(kActivations, type);
}

std::optional<ActivationType> activationTypeFromRawValue(std::string_view text) {
    return config::valueOfRawText(kActivations, text);
}

std::unique_ptr<UnaryLayer> makeActivation(ActivationType type) {
    switch (type) {
        case ActivationType::relu:
            return std::make_unique<ReLU>();
        case ActivationType::tanh:
            return std::make_unique<Tanh>();
        case ActivationType::sigmoid:
            return std::make_unique<Sigmoid>();
        case ActivationType::leakyRelu:
            return std::make_unique<LeakyReLU>(0.01f);
        case ActivationType::gelu:
            return std::make_unique<GELU>();
    }
    return std::make_unique<ReLU>();  // unreachable: every case returns above
}

}  // namespace gliner2::layers
