#include "TransformerEncoderLayer.h"

#include <Heads/CompletePairs.h>
#include <Layers/ModuleUpdates.h>

#include <mlx/ops.h>

namespace gliner2::heads {

namespace {

constexpr float kNormEps = 1e-5f;

// Rows [part·d, (part + 1)·d) of a fused [3d, …] or [3d] array.
mx::array rowsOf(const mx::array& fused, int part, int width) {
    mx::Shape start(fused.ndim(), 0);
    mx::Shape stop = fused.shape();
    start[0] = part * width;
    stop[0] = (part + 1) * width;
    return mx::slice(fused, start, stop);
}

}  // namespace

TransformerEncoderLayer::TransformerEncoderLayer(int dModel, int nHead, int dimFeedforward,
                                                 float dropoutProbability)
    : selfAttn(dModel, nHead),
      linear1(dModel, dimFeedforward),
      linear2(dimFeedforward, dModel),
      norm1(dModel, kNormEps),
      norm2(dModel, kNormEps),
      dropout(dropoutProbability),
      dModel_(dModel),
      nHead_(nHead) {
    addChild("selfAttn", selfAttn);
    addChild("linear1", linear1);
    addChild("linear2", linear2);
    addChild("norm1", norm1);
    addChild("norm2", norm2);
    addChild("dropout", dropout);
}

mx::array TransformerEncoderLayer::operator()(const mx::array& x) const {
    const mx::array attended = selfAttn(x, x, x);
    const mx::array x1 = norm1(mx::add(x, dropout(attended)));
    const mx::array widened = mx::maximum(linear1(x1), mx::array(0.0f, x1.dtype()));
    const mx::array fed = linear2(dropout(widened));
    return norm2(mx::add(x1, dropout(fed)));
}

void TransformerEncoderLayer::loadAttentionProjections(const layers::WeightMap& weights,
                                                       std::string_view prefix) {
    const std::string attention = layers::joinName(prefix, "self_attn");
    const auto fusedWeight = layers::findWeight(weights, attention, "in_proj_weight");
    const auto fusedBias = layers::findWeight(weights, attention, "in_proj_bias");
    layers::Linear* projections[] = {&selfAttn.queryProj, &selfAttn.keyProj, &selfAttn.valueProj};
    if (fusedWeight && fusedBias) {
        for (int part = 0; part < 3; ++part) {
            layers::updateLinearWeights(*projections[part], rowsOf(*fusedWeight, part, dModel_),
                                        rowsOf(*fusedBias, part, dModel_));
        }
        return;
    }
    const char* separate[] = {"q_proj", "k_proj", "v_proj"};
    for (const char* name : separate) {
        if (!layers::findWeight(weights, layers::joinName(attention, name), "weight")) {
            return;  // all three or none
        }
    }
    for (int part = 0; part < 3; ++part) {
        const std::string projection = layers::joinName(attention, separate[part]);
        layers::updateLinearWeights(*projections[part], layers::findWeight(weights, projection, "weight"),
                                    layers::findWeight(weights, projection, "bias"));
    }
}

void TransformerEncoderLayer::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    loadAttentionProjections(weights, prefix);
    const std::string outProj = layers::joinName(prefix, "self_attn.out_proj");
    if (const auto weight = layers::findWeight(weights, outProj, "weight")) {
        layers::updateLinearWeights(selfAttn.outProj, weight, layers::findWeight(weights, outProj, "bias"));
    }
    loadCompleteLinear(linear1, weights, layers::joinName(prefix, "linear1"));
    loadCompleteLinear(linear2, weights, layers::joinName(prefix, "linear2"));
    loadCompleteLayerNorm(norm1, weights, layers::joinName(prefix, "norm1"));
    loadCompleteLayerNorm(norm2, weights, layers::joinName(prefix, "norm2"));
}

}  // namespace gliner2::heads
