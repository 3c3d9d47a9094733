// DownscaledTransformer.h: the last stage of the count head. For every group (an instance number) it
// lets the positions (the schema's fields) attend to each other in a narrow space and widens the
// result back, mixed with its own input:
//   y = inProjector(x)                  Linear D→d
//   y = layer(y) for each of numLayers  post-norm encoder layers, width d, feed-forward 2d
//   out = outProjector(concat(y, x))    y first; Linear (d + D)→D, ReLU, Linear D→D, ReLU, Linear D→D
// No position information enters, and groups never mix.
//
// Weight names under a prefix P (see TransformerEncoderLayer.h for the layers' own names):
//   P.inProjector.weight / .bias                 (both, or neither is loaded)
//   P.transformerLayers.<i>.<layer names>
//   P.outProjector.0 / .2 / .4 .weight / .bias   (each pair both, or neither)
#pragma once

#include <Heads/TransformerEncoderLayer.h>
#include <Layers/Sequential.h>

#include <memory>
#include <vector>

namespace gliner2::heads {

class DownscaledTransformer final : public layers::Module {
public:
    DownscaledTransformer(int inputSize, int hiddenSize, int numHeads, int numLayers, float dropout);

    // x [N, S, inputSize] → [N, S, inputSize].
    mx::array operator()(const mx::array& x) const;

    // Replaces what is present; prints nothing, never fails.
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    int inputSize() const { return inputSize_; }
    int hiddenSize() const { return hiddenSize_; }
    int numHeads() const { return numHeads_; }
    int numLayers() const { return static_cast<int>(transformerLayers_.size()); }
    TransformerEncoderLayer& transformerLayer(std::size_t index) { return *transformerLayers_.at(index); }
    layers::Sequential& outProjector() { return *outProjector_; }

    layers::Linear inProjector;

private:
    int inputSize_;
    int hiddenSize_;
    int numHeads_;
    std::vector<std::unique_ptr<TransformerEncoderLayer>> transformerLayers_;
    std::unique_ptr<layers::Sequential> outProjector_;
};

}  // namespace gliner2::heads
