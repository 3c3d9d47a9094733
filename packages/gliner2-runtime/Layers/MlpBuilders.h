// MlpBuilders.h: the two builders every GLiNER2 head uses for its layer stacks. The order of the
// layers they produce is part of the weight-file format (a loader finds a stack's Linear layers by
// position), so it is fixed exactly:
//   createMLP: for each intermediate width w: Linear prev→w, [LayerNorm w (eps 1e-5)], activation,
//              [Dropout when dropout > 0]; then Linear prev→outputDim. All Linear layers have a bias.
//   createProjectionLayer: Linear h→4o, ReLU, Dropout (always, even at 0), Linear 4o→o; o = outDim
//              or h. The two Linear layers always sit at positions 0 and 3.
// The widths are not checked beyond what the layers themselves require.
#pragma once

#include <Layers/Activations.h>
#include <Layers/Sequential.h>

#include <memory>
#include <optional>
#include <vector>

namespace gliner2::layers {

std::unique_ptr<Sequential> createMLP(int inputDim, const std::vector<int>& intermediateDims, int outputDim,
                                      float dropout, ActivationType activation, bool addLayerNorm);

std::unique_ptr<Sequential> createProjectionLayer(int hiddenSize, float dropout,
                                                  std::optional<int> outDim = std::nullopt);

}  // namespace gliner2::layers
