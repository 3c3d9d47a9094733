// TransformerEncoderLayer.h: one post-norm encoder layer of the downscaled transformer, laid out as
// the training framework's encoder layer (so its weight names are read as they stand):
//   x1 = norm1(x + dropout(selfAttn(x, x, x)))
//   out = norm2(x1 + dropout(linear2(dropout(max(linear1(x1), 0)))))
// norm1 and norm2 use epsilon 1e-5. The one dropout module serves all three places and acts only in
// training mode.
#pragma once

#include <Heads/CustomMultiHeadAttention.h>
#include <Layers/Dropout.h>
#include <Layers/LayerNorm.h>

#include <string_view>

namespace gliner2::heads {

class TransformerEncoderLayer final : public layers::Module {
public:
    TransformerEncoderLayer(int dModel, int nHead, int dimFeedforward, float dropout);

    // x [N, S, dModel] → [N, S, dModel].
    mx::array operator()(const mx::array& x) const;

    // Under prefix L, each group only when its required arrays are all present:
    //   self_attn.in_proj_weight [3d, d] and in_proj_bias [3d], split by rows into query, key and
    //   value; else self_attn.q_proj / k_proj / v_proj .weight (all three), each with its .bias when
    //   present; self_attn.out_proj.weight with its .bias when present; linear1 and linear2, norm1 and
    //   norm2, each .weight and .bias. Prints nothing, never fails.
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    int dModel() const { return dModel_; }
    int nHead() const { return nHead_; }

    CustomMultiHeadAttention selfAttn;
    layers::Linear linear1;
    layers::Linear linear2;
    layers::LayerNorm norm1;
    layers::LayerNorm norm2;
    layers::Dropout dropout;

private:
    void loadAttentionProjections(const layers::WeightMap& weights, std::string_view prefix);

    int dModel_;
    int nHead_;
};

}  // namespace gliner2::heads
