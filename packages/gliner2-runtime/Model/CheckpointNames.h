// CheckpointNames.h: the two naming schemes of a GLiNER2 checkpoint's head tensors. Converted names
// are read by the loaders directly ("spanRep.spanRepLayer.…", "classifier.layers.0.weight",
// "countEmbed.gru.weightIH" …). Raw names are the training checkpoint's ("span_rep.…",
// "classifier.0.weight", "count_embed.gru.weight_ih_l0" …); a dictionary is raw when any name starts
// with "span_rep.", and then every name that is not an encoder name ("encoder.…", the same in both
// schemes) has the first matching checkpoint prefix of kRawWeightPrefixMap replaced by its module
// prefix. The match is a plain prefix test, with no check that a "." follows it.
#pragma once

#include <Layers/Module.h>

#include <string_view>
#include <utility>

namespace gliner2 {

// (checkpoint prefix, module prefix), tried in this order.
inline constexpr std::pair<std::string_view, std::string_view> kRawWeightPrefixMap[] = {
    {"span_rep.span_rep_layer.project_start", "spanRep.spanRepLayer.projectStart"},
    {"span_rep.span_rep_layer.project_end", "spanRep.spanRepLayer.projectEnd"},
    {"span_rep.span_rep_layer.out_project", "spanRep.spanRepLayer.outProject"},
    {"count_embed.transformer.transformer.layers", "countEmbed.transformer.transformerLayers"},
    {"count_embed.transformer.in_projector", "countEmbed.transformer.inProjector"},
    {"count_embed.transformer.out_projector", "countEmbed.transformer.outProjector"},
    {"count_embed.gru.weight_ih_l0", "countEmbed.gru.weightIH"},
    {"count_embed.gru.weight_hh_l0", "countEmbed.gru.weightHH"},
    {"count_embed.gru.bias_ih_l0", "countEmbed.gru.biasIH"},
    {"count_embed.gru.bias_hh_l0", "countEmbed.gru.biasHH"},
    {"count_embed.pos_embedding", "countEmbed.posEmbedding"},
    {"classifier.2", "classifier.layers.1"},
    {"classifier.0", "classifier.layers.0"},
    {"count_pred.2", "countPred.layers.1"},
    {"count_pred.0", "countPred.layers.0"},
};

// True as soon as one name starts with "span_rep.".
bool isRawPyTorchFormat(const layers::WeightMap& weights);
// A raw dictionary with its names converted; any other dictionary unchanged.
layers::WeightMap sanitizeWeightNames(const layers::WeightMap& weights);

}  // namespace gliner2
