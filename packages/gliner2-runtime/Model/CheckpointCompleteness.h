// CheckpointCompleteness.h: the check every checkpoint passes before its weights enter the model.
// The loaders themselves skip a tensor they do not find and take any shape, so without it a truncated
// or mismatched checkpoint would load as a model that runs and answers nonsense (or fails in the
// middle of an extraction). With H the hidden size, V the vocabulary, d = 128 and 20 count classes:
//   encoder (its dictionary, "encoder." names): word_embeddings [V, H], rel_embeddings [P, H] with
//     P ≥ 1, the LayerNorms [H], and for each of the 12 layers every projection, dense layer and
//     LayerNorm at its shape (feed-forward width 3072); no tensor of a 13th layer or beyond;
//   heads (their dictionary, converted names): the six span projections (H→4H→H, 2H→4H→H), the
//     classifier (H→2H→1), the count predictor (H→2H→20), posEmbedding [20, H], the GRU's four arrays
//     [3H, H] / [3H] (camel case or "_l0" names), and the count transformer (inProjector d×H, each
//     layer's fused in_proj [3d, d] or q/k/v [d, d], out_proj [d, d] with an optional bias, linear1
//     [2d, d], linear2 [d, 2d], norms [d], outProjector (d + H)→H→H→H).
// Where the loader accepts alternatives, the one it would read is the one checked.
#pragma once

#include <Config/ExtractorConfig.h>
#include <Layers/Module.h>

namespace gliner2 {

// Throws layers::SafeTensorsError: weightNotFound naming the first missing tensor, shapeMismatch for
// the first one of another shape, invalidFormat for a tensor of a layer the encoder does not have.
void checkCheckpointComplete(const layers::WeightMap& encoderWeights, const layers::WeightMap& headWeights,
                             const config::ExtractorConfig& config);

}  // namespace gliner2
