// TextModel.h: the language model of the shipped architecture (mlx-vlm's "qwen3_5": decoder layers
// that are linear attention with the gated delta rule three times out of four, softmax attention the
// fourth), its layers' whole forward pass in one call, for a prompt's tokens or one generated token.
// mlx-vlm still runs everything around it (the embedding, the positions and their rotary angles, the
// logits, sampling); the bridge's back end (cpu_backend.py) hands this the hidden states.
//
// Each layer, as mlx-vlm computes it, with x the hidden states of the tokens ([tokens, hidden]):
//   linear attention: n = rms(x)·w; qkv, z, b, a = n·W…; c = silu(causal depthwise conv of qkv, with
//     the last (kernel − 1) rows of the previous call before it); q, k, v = c split by heads; q =
//     rms(q)/keyDim, k = rms(k)/√keyDim; g = exp(−e^A · softplus(a + dt)), beta = sigmoid(b);
//     y = gated delta rule (GatedDelta.h); y = rms(y)·w_head · silu(z); x += y·W_out
//   softmax attention: n = rms(x)·w; q|gate, k, v = n·W…; q = rms(q)·w_q, k = rms(k)·w_k per head, both
//     rotated over their first rotaryDim values; the keys and values join the layer's cache; y =
//     causal attention of the queries over the cache; x += (y · sigmoid(gate))·W_o
//   then in both: x += down(silu(gate(m)) · up(m)) with m = rms(x)·w_post
// and after the last layer the hidden states are normalised once more.
//
// The 4-bit products run on Int8Product.h (activations rounded to int8 in groups of 32); the rest in
// float32. Everything is dealt out to the shared compute threads (Kernels/ThreadCount.h).
//
// Each product rounds its activations in its packed matrix's number of parts (Int8Product.h); the
// caller chooses them per layer (cpu_kernels.py says which and why).
#pragma once

#include <BridgeKernels/Int8Product.h>

#include <cstddef>
#include <memory>
#include <variant>
#include <vector>

namespace orvalen::bridge_kernels {

struct FeedForwardWeights {
    PackedMatrix gate;
    PackedMatrix up;
    PackedMatrix down;
};

struct LinearAttentionWeights {
    std::vector<float> inputNorm;
    std::vector<float> postNorm;
    PackedMatrix qkv;  // [2 · keyHeads · keyDim + valueHeads · valueDim, hidden]: queries, keys, values
    PackedMatrix z;    // [valueHeads · valueDim, hidden]
    PackedMatrix b;    // [valueHeads, hidden]
    PackedMatrix a;    // [valueHeads, hidden]
    PackedMatrix out;  // [hidden, valueHeads · valueDim]
    std::vector<float> conv;  // [convKernel, channels]: the taps for each channel, oldest token first
    int convKernel = 0;
    std::vector<float> aLog;      // [valueHeads]
    std::vector<float> dtBias;    // [valueHeads]
    std::vector<float> headNorm;  // [valueDim]
    int keyHeads = 0;
    int valueHeads = 0;
    int keyDim = 0;
    int valueDim = 0;
    FeedForwardWeights feedForward;
};

struct AttentionWeights {
    std::vector<float> inputNorm;
    std::vector<float> postNorm;
    PackedMatrix q;            // [heads · 2 · headDim, hidden]: each head's queries, then its output gate
    PackedMatrix k;            // [keyHeads · headDim, hidden]
    PackedMatrix v;            // [keyHeads · headDim, hidden]
    PackedMatrix o;            // [hidden, heads · headDim]
    std::vector<float> qNorm;  // [headDim]
    std::vector<float> kNorm;  // [headDim]
    int heads = 0;
    int keyHeads = 0;
    int headDim = 0;
    FeedForwardWeights feedForward;
};

using TextLayer = std::variant<LinearAttentionWeights, AttentionWeights>;

struct TextModel {
    int hidden = 0;
    float eps = 0.0f;
    std::vector<float> finalNorm;
    std::vector<TextLayer> layers;
};

// What the model remembers of the tokens so far: per linear-attention layer the convolution's last
// inputs and the gated delta rule's state, per softmax-attention layer its keys and values. Also the
// working memory of a forward pass, kept so that generating a token allocates nothing.
class TextState {
public:
    explicit TextState(const TextModel& model);
    ~TextState();
    TextState(const TextState&) = delete;
    TextState& operator=(const TextState&) = delete;

    int tokens() const { return tokens_; }

    struct Layers;
    struct Work;

private:
    friend void forward(const TextModel&, TextState&, const float*, int, const float*, const float*, int,
                        float*);
    std::unique_ptr<Layers> layers_;
    std::unique_ptr<Work> work_;
    int tokens_ = 0;
};

// Whether forward() takes the model: every layer's sizes fit together and every product is packed.
bool isComplete(const TextModel& model);

// Whether rotary angles of rotaryDim values fit every attention layer's heads (even, at most a head).
bool takesRotary(const TextModel& model, int rotaryDim);

// out = the model's final hidden states [tokens, hidden] for the hidden states x [tokens, hidden] of
// the next `tokens` tokens (after those the state has seen), with the rotary angles' cos and sin
// [tokens, rotaryDim] of their positions. out may be x. The model must be complete.
void forward(const TextModel& model, TextState& state, const float* x, int tokens, const float* cos,
             const float* sin, int rotaryDim, float* out);

}  // namespace orvalen::bridge_kernels
