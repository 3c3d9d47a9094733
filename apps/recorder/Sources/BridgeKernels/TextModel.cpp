#include "TextModel.h"

#include <BridgeKernels/Attention.h>
#include <BridgeKernels/GatedDelta.h>
#include <BridgeKernels/RowOperations.h>
#include <BridgeKernels/WorkingMemory.h>
#include <Kernels/ThreadCount.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace orvalen::bridge_kernels {

namespace {

constexpr int kRowsPerTask = 16;           // rows of an element-wise step per task
constexpr int kCacheGrowth = 256;          // tokens the key and value caches grow by at least
constexpr int kChunkTokens = 512;          // tokens a forward pass takes through the layers at once
constexpr float kQueryKeyNormEps = 1e-6f;  // mlx-vlm's fixed epsilon of the linear layers' q and k norms

template <typename Body>
void forRows(int rows, const Body& body) {
    bridge_kernels::forRows(rows, kRowsPerTask, body);
}

float* grown(WorkingMemory<float>& buffer, std::size_t count) {
    return buffer.grown(count);
}

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

// log(1 + e^x) without overflow, as mlx's logaddexp(x, 0).
float softplus(float x) {
    return std::max(x, 0.0f) + std::log1p(std::exp(-std::abs(x)));
}

struct LinearState {
    std::vector<float> conv;       // [convKernel − 1, channels]: the last inputs of the convolution
    std::vector<float> recurrent;  // [valueHeads, valueDim, keyDim]
};

struct CacheState {
    std::vector<float> keys;    // [keyHeads, capacity, headDim]
    std::vector<float> values;  // [keyHeads, capacity, headDim]
    int capacity = 0;
};

}  // namespace

struct TextState::Layers {
    std::vector<std::variant<LinearState, CacheState>> perLayer;
};

// A forward pass's intermediate values; grown to the largest call and kept. A step writes what it
// takes before it reads it.
struct TextState::Work {
    WorkingMemory<float> hidden;
    WorkingMemory<float> normed;
    WorkingMemory<float> first;
    WorkingMemory<float> second;
    WorkingMemory<float> third;
    WorkingMemory<float> fourth;
    WorkingMemory<float> product;
    QuantizedRows rows;
    QuantizedRows moreRows;  // a second rounding of the same rows, in the other number of parts
};

TextState::TextState(const TextModel& model)
    : layers_(std::make_unique<Layers>()), work_(std::make_unique<Work>()) {
    for (const TextLayer& layer : model.layers) {
        if (const auto* linear = std::get_if<LinearAttentionWeights>(&layer)) {
            LinearState state;
            state.conv.assign(static_cast<std::size_t>(linear->convKernel - 1) * linear->qkv.features, 0.0f);
            state.recurrent.assign(
                static_cast<std::size_t>(linear->valueHeads) * linear->valueDim * linear->keyDim, 0.0f);
            layers_->perLayer.emplace_back(std::move(state));
        } else {
            layers_->perLayer.emplace_back(CacheState{});
        }
    }
}

TextState::~TextState() = default;

namespace {

bool packedFor(const PackedMatrix& matrix, int features, int inner) {
    return matrix.features == features && matrix.inner == inner && matrix.features > 0 &&
           matrix.inner % kActivationGroup == 0;
}

bool feedForwardFits(const FeedForwardWeights& weights, int hidden) {
    return weights.gate.inner == hidden && packedFor(weights.up, weights.gate.features, hidden) &&
           packedFor(weights.down, hidden, weights.gate.features);
}

bool fits(const LinearAttentionWeights& w, int hidden) {
    const int keys = w.keyHeads * w.keyDim;
    const int values = w.valueHeads * w.valueDim;
    return w.keyHeads > 0 && w.valueHeads % w.keyHeads == 0 && w.convKernel >= 1 &&
           packedFor(w.qkv, 2 * keys + values, hidden) && packedFor(w.z, values, hidden) &&
           packedFor(w.b, w.valueHeads, hidden) && packedFor(w.a, w.valueHeads, hidden) &&
           packedFor(w.out, hidden, values) &&
           w.conv.size() == static_cast<std::size_t>(w.qkv.features) * w.convKernel &&
           w.aLog.size() == static_cast<std::size_t>(w.valueHeads) &&
           w.dtBias.size() == static_cast<std::size_t>(w.valueHeads) &&
           w.headNorm.size() == static_cast<std::size_t>(w.valueDim) &&
           w.inputNorm.size() == static_cast<std::size_t>(hidden) &&
           w.postNorm.size() == static_cast<std::size_t>(hidden) && feedForwardFits(w.feedForward, hidden);
}

bool fits(const AttentionWeights& w, int hidden) {
    return w.keyHeads > 0 && w.heads % w.keyHeads == 0 && w.headDim > 0 &&
           packedFor(w.q, w.heads * 2 * w.headDim, hidden) &&
           packedFor(w.k, w.keyHeads * w.headDim, hidden) && packedFor(w.v, w.keyHeads * w.headDim, hidden) &&
           packedFor(w.o, hidden, w.heads * w.headDim) &&
           w.qNorm.size() == static_cast<std::size_t>(w.headDim) &&
           w.kNorm.size() == static_cast<std::size_t>(w.headDim) &&
           w.inputNorm.size() == static_cast<std::size_t>(hidden) &&
           w.postNorm.size() == static_cast<std::size_t>(hidden) && feedForwardFits(w.feedForward, hidden);
}

// What every layer's pass shares: the state's working memory and the hidden states it adds to.
struct Pass {
    const TextModel& model;
    TextState::Work& work;
    float* hidden;  // [tokens, model.hidden]
    int tokens;
    int offset;  // tokens seen before this call
};

// The rounding of the rows last quantized in the weights' number of parts.
const QuantizedRows& roundedFor(const Pass& pass, const PackedMatrix& weights) {
    const QuantizedRows& rows = pass.work.rows.parts == weights.parts ? pass.work.rows : pass.work.moreRows;
    if (rows.parts != weights.parts || rows.rows != pass.tokens || rows.inner != weights.inner) {
        throw std::logic_error("a product without its rows rounded");
    }
    return rows;
}

struct Output {
    const PackedMatrix& weights;
    float* out;  // [tokens, weights.features]
};

// Each out = rounded rows · Wᵀ, all in one job (Int8Product.h).
void products(Pass& pass, std::initializer_list<Output> outputs) {
    std::vector<Int8Product> jobs;
    jobs.reserve(outputs.size());
    for (const Output& output : outputs) {
        jobs.push_back({roundedFor(pass, output.weights), output.weights, output.out,
                        static_cast<std::size_t>(output.weights.features)});
    }
    multiplyInt8(jobs);
}

void product(Pass& pass, const PackedMatrix& weights, float* out) {
    products(pass, {{weights, out}});
}

// Rounds x [tokens, width] for the products that read it: in `parts` parts, and with `alsoParts`
// (when not 0) a second time in that many.
void quantize(Pass& pass, const float* x, int width, int parts, int alsoParts = 0) {
    quantizeRows(x, static_cast<std::size_t>(width), pass.tokens, width, parts, pass.work.rows);
    pass.work.moreRows.rows = 0;  // an earlier rounding must not be taken for this one
    if (alsoParts != 0 && alsoParts != parts) {
        quantizeRows(x, static_cast<std::size_t>(width), pass.tokens, width, alsoParts, pass.work.moreRows);
    }
}

// normed = rms(hidden) · weight, rounded for the products.
void normAndQuantize(Pass& pass, const std::vector<float>& weight, int parts, int alsoParts = 0) {
    const int width = pass.model.hidden;
    float* normed = grown(pass.work.normed, static_cast<std::size_t>(pass.tokens) * width);
    forRows(pass.tokens, [&](int row) {
        const std::size_t at = static_cast<std::size_t>(row) * width;
        rmsNormRow(pass.hidden + at, width, weight.data(), pass.model.eps, 1.0f, normed + at);
    });
    quantize(pass, normed, width, parts, alsoParts);
}

// hidden += weights · (the rows last quantized).
void addProduct(Pass& pass, const PackedMatrix& weights) {
    const std::size_t count = static_cast<std::size_t>(pass.tokens) * weights.features;
    float* out = grown(pass.work.product, count);
    product(pass, weights, out);
    forRows(pass.tokens, [&](int row) {
        const std::size_t at = static_cast<std::size_t>(row) * weights.features;
        addTo(pass.hidden + at, out + at, static_cast<std::size_t>(weights.features));
    });
}

void feedForward(Pass& pass, const std::vector<float>& norm, const FeedForwardWeights& w) {
    normAndQuantize(pass, norm, w.gate.parts, w.up.parts);
    const int inner = w.gate.features;
    const std::size_t count = static_cast<std::size_t>(pass.tokens) * inner;
    float* gate = grown(pass.work.first, count);
    float* up = grown(pass.work.second, count);
    products(pass, {{w.gate, gate}, {w.up, up}});
    forRows(pass.tokens, [&](int row) {
        const std::size_t at = static_cast<std::size_t>(row) * inner;
        siluTimes(gate + at, up + at, static_cast<std::size_t>(inner), gate + at);
    });
    quantize(pass, gate, inner, w.down.parts);
    addProduct(pass, w.down);
}

void linearAttention(Pass& pass, const LinearAttentionWeights& w, LinearState& state) {
    const int tokens = pass.tokens;
    const int channels = w.qkv.features;
    const int keys = w.keyHeads * w.keyDim;
    const int values = w.valueHeads * w.valueDim;
    const int history = w.convKernel - 1;
    normAndQuantize(pass, w.inputNorm, w.qkv.parts, w.b.parts);
    float* mixed = grown(pass.work.first, static_cast<std::size_t>(tokens) * channels);
    float* z = grown(pass.work.third, static_cast<std::size_t>(tokens) * values);
    float* gates = grown(pass.work.fourth, static_cast<std::size_t>(tokens) * w.valueHeads * 4);
    float* b = gates + static_cast<std::size_t>(tokens) * w.valueHeads * 2;
    float* a = b + static_cast<std::size_t>(tokens) * w.valueHeads;
    products(pass, {{w.qkv, mixed}, {w.z, z}, {w.b, b}, {w.a, a}});

    // The causal convolution: row t reads inputs t … t + history of [previous inputs; this call's].
    float* convolved = grown(pass.work.second, static_cast<std::size_t>(tokens) * channels);
    const auto input = [&](int row) {
        return row < history ? state.conv.data() + static_cast<std::size_t>(row) * channels
                             : mixed + static_cast<std::size_t>(row - history) * channels;
    };
    forRows(tokens, [&](int row) {
        float* target = convolved + static_cast<std::size_t>(row) * channels;
        std::fill(target, target + channels, 0.0f);
        for (int j = 0; j < w.convKernel; ++j) {
            addProductTo(target, w.conv.data() + static_cast<std::size_t>(j) * channels, input(row + j),
                         static_cast<std::size_t>(channels));
        }
        timesSigmoid(target, target, static_cast<std::size_t>(channels), target);  // silu(x) = x · sigmoid(x)
    });
    {
        // The new history: the last `history` rows of [previous inputs; this call's].
        std::vector<float> kept(static_cast<std::size_t>(history) * channels);
        for (int row = 0; row < history; ++row) {
            std::memcpy(kept.data() + static_cast<std::size_t>(row) * channels, input(tokens + row),
                        sizeof(float) * channels);
        }
        state.conv = std::move(kept);
    }

    // Queries and keys normalised per head; the gates and betas per token and head.
    const float queryFactor = 1.0f / static_cast<float>(w.keyDim);
    const float keyFactor = 1.0f / std::sqrt(static_cast<float>(w.keyDim));
    const float eps = kQueryKeyNormEps / static_cast<float>(w.keyDim);
    float* betas = gates + static_cast<std::size_t>(tokens) * w.valueHeads;
    forRows(tokens, [&](int row) {
        float* at = convolved + static_cast<std::size_t>(row) * channels;
        for (int head = 0; head < w.keyHeads; ++head) {
            float* query = at + static_cast<std::size_t>(head) * w.keyDim;
            float* key = at + keys + static_cast<std::size_t>(head) * w.keyDim;
            rmsNormRow(query, w.keyDim, nullptr, eps, queryFactor, query);
            rmsNormRow(key, w.keyDim, nullptr, eps, keyFactor, key);
        }
        for (int head = 0; head < w.valueHeads; ++head) {
            const std::size_t i = static_cast<std::size_t>(row) * w.valueHeads + head;
            gates[i] = std::exp(-std::exp(w.aLog[head]) * softplus(a[i] + w.dtBias[head]));
            betas[i] = sigmoid(b[i]);
        }
    });

    float* y = grown(pass.work.normed, static_cast<std::size_t>(tokens) * values);
    const GatedDeltaInput recurrence{convolved,
                                     convolved + keys,
                                     convolved + 2 * keys,
                                     static_cast<std::size_t>(channels),
                                     gates,
                                     betas,
                                     tokens,
                                     w.keyHeads,
                                     w.valueHeads,
                                     w.keyDim,
                                     w.valueDim};
    gatedDelta(recurrence, state.recurrent.data(), y);

    // y = rms(y) · w_head · silu(z), per head.
    forRows(tokens, [&](int row) {
        for (int head = 0; head < w.valueHeads; ++head) {
            const std::size_t at =
                static_cast<std::size_t>(row) * values + static_cast<std::size_t>(head) * w.valueDim;
            rmsNormRow(y + at, w.valueDim, w.headNorm.data(), pass.model.eps, 1.0f, y + at);
            siluTimes(z + at, y + at, static_cast<std::size_t>(w.valueDim), y + at);
        }
    });
    quantize(pass, y, values, w.out.parts);
    addProduct(pass, w.out);
    feedForward(pass, w.postNorm, w.feedForward);
}

void ensureCapacity(CacheState& cache, const AttentionWeights& w, int tokens) {
    if (tokens <= cache.capacity) {
        return;
    }
    const int capacity = std::max(tokens, cache.capacity + kCacheGrowth);
    const std::size_t width = static_cast<std::size_t>(w.headDim);
    for (std::vector<float>* buffer : {&cache.keys, &cache.values}) {
        std::vector<float> grownBuffer(static_cast<std::size_t>(w.keyHeads) * capacity * width, 0.0f);
        for (int head = 0; head < w.keyHeads && cache.capacity > 0; ++head) {
            std::memcpy(grownBuffer.data() + static_cast<std::size_t>(head) * capacity * width,
                        buffer->data() + static_cast<std::size_t>(head) * cache.capacity * width,
                        sizeof(float) * cache.capacity * width);
        }
        *buffer = std::move(grownBuffer);
    }
    cache.capacity = capacity;
}

void softmaxAttention(Pass& pass, const AttentionWeights& w, CacheState& cache, const float* cos,
                      const float* sin, int rotaryDim) {
    const int tokens = pass.tokens;
    const std::size_t width = static_cast<std::size_t>(w.headDim);
    const int queryWidth = w.heads * 2 * w.headDim;
    const int keyWidth = w.keyHeads * w.headDim;
    normAndQuantize(pass, w.inputNorm, w.q.parts, w.k.parts);
    float* projected = grown(pass.work.first, static_cast<std::size_t>(tokens) * (queryWidth + 2 * keyWidth));
    float* projectedKeys = projected + static_cast<std::size_t>(tokens) * queryWidth;
    float* projectedValues = projectedKeys + static_cast<std::size_t>(tokens) * keyWidth;
    products(pass, {{w.q, projected}, {w.k, projectedKeys}, {w.v, projectedValues}});

    ensureCapacity(cache, w, pass.offset + tokens);
    const std::size_t headStride = static_cast<std::size_t>(cache.capacity) * width;
    float* queries =
        grown(pass.work.second, static_cast<std::size_t>(w.heads) * tokens * width);  // [heads, tokens, dim]
    float* gate =
        grown(pass.work.third, static_cast<std::size_t>(tokens) * w.heads * width);  // [tokens, heads · dim]
    forRows(tokens, [&](int row) {
        const float* rowCos = cos + static_cast<std::size_t>(row) * rotaryDim;
        const float* rowSin = sin + static_cast<std::size_t>(row) * rotaryDim;
        for (int head = 0; head < w.heads; ++head) {
            const float* source = projected + static_cast<std::size_t>(row) * queryWidth + 2 * head * width;
            float* query = queries + (static_cast<std::size_t>(head) * tokens + row) * width;
            rmsNormRow(source, w.headDim, w.qNorm.data(), pass.model.eps, 1.0f, query);
            rotateHalf(query, rotaryDim, rowCos, rowSin);
            std::memcpy(gate + (static_cast<std::size_t>(row) * w.heads + head) * width, source + width,
                        sizeof(float) * width);
        }
        const std::size_t position = static_cast<std::size_t>(pass.offset + row);
        for (int head = 0; head < w.keyHeads; ++head) {
            const std::size_t from = static_cast<std::size_t>(row) * keyWidth + head * width;
            float* key = cache.keys.data() + head * headStride + position * width;
            rmsNormRow(projectedKeys + from, w.headDim, w.kNorm.data(), pass.model.eps, 1.0f, key);
            rotateHalf(key, rotaryDim, rowCos, rowSin);
            std::memcpy(cache.values.data() + head * headStride + position * width, projectedValues + from,
                        sizeof(float) * width);
        }
    });

    float* attended =
        grown(pass.work.fourth, static_cast<std::size_t>(w.heads) * tokens * width);  // [heads, tokens, dim]
    AttentionInput input{queries,
                         cache.keys.data(),
                         cache.values.data(),
                         w.heads,
                         w.keyHeads,
                         tokens,
                         pass.offset + tokens,
                         w.headDim,
                         1.0f / std::sqrt(static_cast<float>(w.headDim)),
                         true};
    input.keyHeadStride = headStride;
    attention(input, attended);

    // The heads side by side again, each through its output gate.
    forRows(tokens, [&](int row) {
        for (int head = 0; head < w.heads; ++head) {
            float* target = gate + (static_cast<std::size_t>(row) * w.heads + head) * width;
            timesSigmoid(attended + (static_cast<std::size_t>(head) * tokens + row) * width, target, width,
                         target);
        }
    });
    quantize(pass, gate, w.heads * w.headDim, w.o.parts);
    addProduct(pass, w.o);
    feedForward(pass, w.postNorm, w.feedForward);
}

}  // namespace

bool isComplete(const TextModel& model) {
    if (model.hidden <= 0 || model.finalNorm.size() != static_cast<std::size_t>(model.hidden) ||
        model.layers.empty()) {
        return false;
    }
    return std::all_of(model.layers.begin(), model.layers.end(), [&](const TextLayer& layer) {
        return std::visit([&](const auto& weights) { return fits(weights, model.hidden); }, layer);
    });
}

bool takesRotary(const TextModel& model, int rotaryDim) {
    return rotaryDim >= 0 && rotaryDim % 2 == 0 &&
           std::all_of(model.layers.begin(), model.layers.end(), [&](const TextLayer& layer) {
               const auto* attention = std::get_if<AttentionWeights>(&layer);
               return attention == nullptr || rotaryDim <= attention->headDim;
           });
}

void forward(const TextModel& model, TextState& state, const float* x, int tokens, const float* cos,
             const float* sin, int rotaryDim, float* out) {
    TextState::Work& work = *state.work_;
    // At most kChunkTokens at a time through every layer: the working memory is a chunk's (about 80 KiB
    // a token for the 0.8B model), and a token's results do not depend on its chunk.
    for (int first = 0; first < tokens; first += kChunkTokens) {
        const int count = std::min(kChunkTokens, tokens - first);
        const std::size_t values = static_cast<std::size_t>(count) * model.hidden;
        const std::size_t at = static_cast<std::size_t>(first) * model.hidden;
        float* hidden = grown(work.hidden, values);
        std::memmove(hidden, x + at, sizeof(float) * values);
        Pass pass{model, work, hidden, count, state.tokens_};
        const float* chunkCos = cos + static_cast<std::size_t>(first) * rotaryDim;
        const float* chunkSin = sin + static_cast<std::size_t>(first) * rotaryDim;
        for (std::size_t index = 0; index < model.layers.size(); ++index) {
            auto& layerState = state.layers_->perLayer[index];
            if (const auto* linear = std::get_if<LinearAttentionWeights>(&model.layers[index])) {
                linearAttention(pass, *linear, std::get<LinearState>(layerState));
            } else {
                softmaxAttention(pass, std::get<AttentionWeights>(model.layers[index]),
                                 std::get<CacheState>(layerState), chunkCos, chunkSin, rotaryDim);
            }
        }
        forRows(count, [&](int row) {
            const std::size_t rowAt = static_cast<std::size_t>(row) * model.hidden;
            rmsNormRow(hidden + rowAt, model.hidden, model.finalNorm.data(), model.eps, 1.0f,
                       out + at + rowAt);
        });
        state.tokens_ += count;
    }
}

}  // namespace orvalen::bridge_kernels
