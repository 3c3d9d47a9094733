// DisentangledSelfAttention.h: DeBERTa's self-attention. To the content-to-content scores Q·Kᵀ it adds
// a content-to-position term ("c2p": each query against the key projection of the relative table row
// of its distance to the key) and a position-to-content term ("p2c": each key against the query
// projection of the row of its distance to the query), all divided by s = √(d · (1 + terms)).
// Both terms use the content projections; there are no separate positional projections.
//
// The three projections run as one product (KernelOps.h), and in inference the rest is one kernel
// (RelativeAttentionKernel.h); in training mode, where the probabilities pass through dropout, mlx's
// operations compute it. The projections of the relative table depend only on weights, so they are
// computed once and kept until the table or a projection's weights are replaced (DerivedArrays).
#pragma once

#include <Encoder/RelativePositions.h>
#include <Layers/DerivedArrays.h>
#include <Layers/Dropout.h>
#include <Layers/Linear.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace gliner2::encoder {

class DisentangledSelfAttention final : public layers::Module {
public:
    DisentangledSelfAttention(int hiddenSize, int numHeads, int positionBuckets, int maxPosition,
                              float dropoutProb, std::set<std::string> posAttType = {"c2p", "p2c"});

    // hidden [B, L, H]; relativeTable the normalised relative embeddings [P, H]; index built for L
    // and P; additiveMask [B, 1, 1, L] or none. Returns the context [B, L, H].
    mx::array operator()(const mx::array& hidden, const mx::array& relativeTable,
                         const RelativeAttentionIndex& index,
                         const std::optional<mx::array>& additiveMask) const;

    // Reads prefix + ".query_proj", ".key_proj" and ".value_proj", each ".weight" and ".bias".
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    int numHeads() const { return numHeads_; }
    int headDim() const { return headDim_; }
    int positionBuckets() const { return positionBuckets_; }
    int maxPosition() const { return maxPosition_; }
    float scaleFactor() const { return scaleFactor_; }
    bool usesContentToPosition() const { return posAttType_.contains("c2p"); }
    bool usesPositionToContent() const { return posAttType_.contains("p2c"); }

    layers::Linear queryProj;
    layers::Linear keyProj;
    layers::Linear valueProj;
    layers::Dropout dropout;

private:
    // [B, L, H] → [B, n, L, d]
    mx::array splitHeads(const mx::array& projected) const;
    // The key and query projections of the whole table, each [P, H].
    const std::vector<mx::array>& projectedTable(const mx::array& relativeTable) const;
    // The same attention in mlx's operations, with dropout on the probabilities; projections [B, L, 3H].
    mx::array trainingAttention(const mx::array& projections, const mx::array& relativeTable,
                                const RelativeAttentionIndex& index,
                                const std::optional<mx::array>& additiveMask) const;

    int hiddenSize_;
    int numHeads_;
    int headDim_;
    int positionBuckets_;
    int maxPosition_;
    std::set<std::string> posAttType_;
    float scaleFactor_;
    mutable layers::DerivedArrays projections_;
};

}  // namespace gliner2::encoder
