// Activations.h: the parameterless activation layers of the runtime's layer stacks, the exact GELU
// the encoder applies, and ActivationType, the activation a stack builder is asked for by name.
#pragma once

#include <Layers/UnaryLayer.h>

#include <memory>
#include <optional>
#include <string_view>

namespace gliner2::layers {

// x·(1 + erf(x/√2))/2: the exact form, not the tanh approximation.
mx::array gelu(const mx::array& input);

class ReLU final : public UnaryLayer {  // max(x, 0)
public:
    mx::array operator()(const mx::array& input) const override;
};

class Tanh final : public UnaryLayer {
public:
    mx::array operator()(const mx::array& input) const override;
};

class Sigmoid final : public UnaryLayer {  // 1 / (1 + e^-x)
public:
    mx::array operator()(const mx::array& input) const override;
};

class LeakyReLU final : public UnaryLayer {  // max(x, x·negativeSlope)
public:
    explicit LeakyReLU(float negativeSlope = 0.01f) : negativeSlope_(negativeSlope) {}
    mx::array operator()(const mx::array& input) const override;
    float negativeSlope() const { return negativeSlope_; }

private:
    float negativeSlope_;
};

class GELU final : public UnaryLayer {  // exact, see gelu()
public:
    mx::array operator()(const mx::array& input) const override;
};

// In this order; the raw values are "relu", "tanh", "sigmoid", "leaky_relu", "gelu".
enum class ActivationType { relu, tanh, sigmoid, leakyRelu, gelu };

std::string_view rawValue(ActivationType type);
// nullopt for a text that is none of the raw values (matched exactly, case-sensitively).
std::optional<ActivationType> activationTypeFromRawValue(std::string_view text);
// A fresh layer: LeakyReLU with slope 0.01 for leakyRelu, the exact GELU for gelu.
std::unique_ptr<UnaryLayer> makeActivation(ActivationType type);

}  // namespace gliner2::layers
