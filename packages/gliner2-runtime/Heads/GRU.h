// GRU.h: a single-layer gated recurrent unit in the training framework's (PyTorch's) weight layout,
// which the count head's published weights use. The three gates are stacked by rows in the order
// reset r, update z, candidate n, in all four arrays:
//   weightIH [3H, I], weightHH [3H, H], biasIH [3H], biasHH [3H]
// One step, for input x and state h:
//   r = σ(x·W_irᵀ + b_ir + h·W_hrᵀ + b_hr)      z = σ(x·W_izᵀ + b_iz + h·W_hzᵀ + b_hz)
//   n = tanh(x·W_inᵀ + b_in + r ⊙ (h·W_hnᵀ + b_hn))       h′ = (1 − z) ⊙ n + z ⊙ h
// The reset gate multiplies the hidden-side term with its bias b_hn, as that framework defines it.
#pragma once

#include <Layers/Module.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace gliner2::heads {

namespace mx = mlx::core;

// GRU::fromWeights could not find all four arrays.
class MissingGRUWeights : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GRU final : public layers::Module {
public:
    // Weights uniform in [−k, k) with k = √(1/H); both biases zero.
    GRU(int inputSize, int hiddenSize);
    // Takes the four arrays as given; the sizes are read from them.
    GRU(mx::array weightIH, mx::array weightHH, mx::array biasIH, mx::array biasHH);

    // Builds a GRU from the arrays loadWeights would read under `prefix`. Throws MissingGRUWeights
    // "Missing GRU weights with prefix: <prefix>. Tried keys: <B>weightIH, <B>weight_ih_l0" (B is the
    // prefix and a dot, or nothing) unless all four are present.
    static std::unique_ptr<GRU> fromWeights(const layers::WeightMap& weights, std::string_view prefix);

    // x [T, N, I], time first; h0 [1, N, H] or none (zeros). Returns every step's state [T, N, H]
    // and the last state [1, N, H]; for T = 0 no step runs and the last state is the initial one.
    std::pair<mx::array, mx::array> operator()(const mx::array& x,
                                               const std::optional<mx::array>& h0 = std::nullopt) const;

    // Each array from the first of its two names that is present: <B>weightIH or <B>weight_ih_l0,
    // <B>weightHH or <B>weight_hh_l0, <B>biasIH or <B>bias_ih_l0, <B>biasHH or <B>bias_hh_l0. An
    // array under neither name keeps its value. Never fails.
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    const mx::array& weightIH() const { return parameter("weightIH"); }
    const mx::array& weightHH() const { return parameter("weightHH"); }
    const mx::array& biasIH() const { return parameter("biasIH"); }
    const mx::array& biasHH() const { return parameter("biasHH"); }
    int inputSize() const { return weightIH().shape(1); }
    int hiddenSize() const { return weightHH().shape(1); }

    // The names the loader tries for one array, camel case first.
    struct ArrayNames {
        const char* parameter;
        const char* checkpointName;
    };
    static constexpr ArrayNames kArrayNames[] = {{"weightIH", "weight_ih_l0"},
                                                 {"weightHH", "weight_hh_l0"},
                                                 {"biasIH", "bias_ih_l0"},
                                                 {"biasHH", "bias_hh_l0"}};
};

}  // namespace gliner2::heads
