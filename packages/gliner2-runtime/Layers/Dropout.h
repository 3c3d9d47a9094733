// Dropout.h: in training mode zeroes each element with the given probability and scales the rest
// by 1/(1 - probability); in inference mode (after train(false)) passes its input through unchanged.
#pragma once

#include <Layers/UnaryLayer.h>

namespace gliner2::layers {

class Dropout final : public UnaryLayer {
public:
    // Throws std::invalid_argument unless 0 <= probability < 1.
    explicit Dropout(float probability = 0.5f);
    mx::array operator()(const mx::array& input) const override;

    float probability() const { return probability_; }

private:
    float probability_;
};

}  // namespace gliner2::layers
