#include "GRU.h"

#include <Layers/KernelOps.h>
#include <Layers/ModuleUpdates.h>

#include <mlx/ops.h>
#include <mlx/random.h>

#include <cmath>
#include <memory>

namespace gliner2::heads {

namespace {

std::optional<mx::array> findArray(const layers::WeightMap& weights, std::string_view prefix,
                                   const GRU::ArrayNames& names) {
    if (auto camelCase = layers::findWeight(weights, prefix, names.parameter)) {
        return camelCase;
    }
    return layers::findWeight(weights, prefix, names.checkpointName);
}

// Columns [gate·H, (gate + 1)·H) of a [N, 3H] array: one gate's share.
mx::array gate(const mx::array& stacked, int gateIndex, int hidden) {
    const int rows = stacked.shape(0);
    return mx::slice(stacked, {0, gateIndex * hidden}, {rows, (gateIndex + 1) * hidden});
}

}  // namespace

GRU::GRU(int inputSize, int hiddenSize) {
    const float bound = std::sqrt(1.0f / static_cast<float>(hiddenSize));
    addParameter("weightIH", mx::random::uniform(-bound, bound, {3 * hiddenSize, inputSize}));
    addParameter("weightHH", mx::random::uniform(-bound, bound, {3 * hiddenSize, hiddenSize}));
    addParameter("biasIH", mx::zeros({3 * hiddenSize}));
    addParameter("biasHH", mx::zeros({3 * hiddenSize}));
}

GRU::GRU(mx::array weightIH, mx::array weightHH, mx::array biasIH, mx::array biasHH) {
    addParameter("weightIH", std::move(weightIH));
    addParameter("weightHH", std::move(weightHH));
    addParameter("biasIH", std::move(biasIH));
    addParameter("biasHH", std::move(biasHH));
}

std::unique_ptr<GRU> GRU::fromWeights(const layers::WeightMap& weights, std::string_view prefix) {
    std::optional<mx::array> found[4];
    for (std::size_t index = 0; index < 4; ++index) {
        found[index] = findArray(weights, prefix, kArrayNames[index]);
        if (!found[index]) {
            throw MissingGRUWeights("Missing GRU weights with prefix: " + std::string(prefix) +
                                    ". Tried keys: " + layers::joinName(prefix, "weightIH") + ", " +
                                    layers::joinName(prefix, "weight_ih_l0"));
        }
    }
    return std::make_unique<GRU>(*found[0], *found[1], *found[2], *found[3]);
}

std::pair<mx::array, mx::array> GRU::operator()(const mx::array& x,
                                                const std::optional<mx::array>& h0) const {
    const int steps = x.shape(0);
    const int batch = x.shape(1);
    const int hidden = hiddenSize();
    mx::array state = h0 ? mx::squeeze(*h0, 0) : mx::zeros({batch, hidden}, x.dtype());
    if (steps == 0) {
        return {mx::zeros({0, batch, hidden}, x.dtype()), mx::expand_dims(state, 0)};
    }
    // The input side of every step at once: [T, N, 3H].
    const mx::array inputSide =
        layers::linearKernel(mx::reshape(x, {steps * batch, x.shape(2)}), {{weightIH(), biasIH()}});
    const mx::array one(1.0f, x.dtype());
    std::vector<mx::array> states;
    states.reserve(static_cast<std::size_t>(steps));
    for (int step = 0; step < steps; ++step) {
        const mx::array fromInput = mx::slice(inputSide, {step * batch, 0}, {(step + 1) * batch, 3 * hidden});
        const mx::array fromState = layers::linearKernel(state, {{weightHH(), biasHH()}});
        const mx::array reset = mx::sigmoid(mx::add(gate(fromInput, 0, hidden), gate(fromState, 0, hidden)));
        const mx::array update = mx::sigmoid(mx::add(gate(fromInput, 1, hidden), gate(fromState, 1, hidden)));
        const mx::array candidate =
            mx::tanh(mx::add(gate(fromInput, 2, hidden), mx::multiply(reset, gate(fromState, 2, hidden))));
        state = mx::add(mx::multiply(mx::subtract(one, update), candidate), mx::multiply(update, state));
        states.push_back(state);
    }
    return {mx::stack(states, 0), mx::expand_dims(state, 0)};
}

void GRU::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    layers::WeightMap found;
    for (const ArrayNames& names : kArrayNames) {
        if (auto array = findArray(weights, prefix, names)) {
            found.insert_or_assign(names.parameter, *array);
        }
    }
    update(found);
}

}  // namespace gliner2::heads
