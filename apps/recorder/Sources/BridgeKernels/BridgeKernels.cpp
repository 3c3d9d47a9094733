#include "BridgeKernels.h"

#include <BridgeKernels/Activation.h>
#include <BridgeKernels/Int8Product.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/PathCheck.h>
#include <BridgeKernels/TextModel.h>
#include <BridgeKernels/VisionTower.h>
#include <Kernels/ThreadCount.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define ORVALEN_BRIDGE_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int kRefused = 1;
// How long a compute thread out of work spins before it sleeps: long enough to catch the next step of
// a layer, which follows within tens of microseconds (a generated token's layer has a few steps on
// one thread between its products: with 4 µs the helpers slept and woke around each, and a token
// took 16 ms instead of 12 on 8 cores, for no less processor time), and short enough that threads
// waiting between a prompt's steps, or for the Python code between two generated tokens, cost little.
constexpr std::chrono::microseconds kSpin{30};
constexpr int kFailed = 2;  // the kernel threw (out of memory): nothing may cross into C

template <typename Body>
int guarded(const Body& body) {
    try {
        return body();
    } catch (...) {
        return kFailed;
    }
}

using orvalen::bridge_kernels::PackedMatrix;
using orvalen::bridge_kernels::TextModel;
using orvalen::bridge_kernels::TextState;
using orvalen::bridge_kernels::VisionTower;

// The matrix a handle holds, taken out of it; the handle is freed.
PackedMatrix takeMatrix(void* handle) {
    std::unique_ptr<PackedMatrix> owned(static_cast<PackedMatrix*>(handle));
    return owned ? std::move(*owned) : PackedMatrix{};
}

std::vector<float> copied(const float* values, std::size_t count) {
    return values != nullptr ? std::vector<float>(values, values + count) : std::vector<float>{};
}

orvalen::bridge_kernels::WeightValues weightValues(OrvalenWeight weight) {
    if (weight.bfloat16 != 0) {
        return {nullptr, static_cast<const std::uint16_t*>(weight.values)};
    }
    return {static_cast<const float*>(weight.values), nullptr};
}

orvalen::bridge_kernels::FeedForwardWeights takeFeedForward(void* gate, void* up, void* down) {
    return {takeMatrix(gate), takeMatrix(up), takeMatrix(down)};
}

// The paths named in `text` ("avx2,avx-vnni"), or none when one name is unknown.
std::optional<std::vector<orvalen::bridge_kernels::Path>> pathsNamed(std::string_view text) {
    std::vector<orvalen::bridge_kernels::Path> paths;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        const auto path = orvalen::bridge_kernels::pathNamed(name);
        if (!path) {
            return std::nullopt;
        }
        paths.push_back(*path);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return paths;
}

}  // namespace

extern "C" {

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_kernels_version() {
    return kOrvalenBridgeKernelsVersion;
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_kernels_choose_paths(const char* allowed, double toleranceScale,
                                                              char* report, int size) {
    const auto paths = pathsNamed(allowed != nullptr ? allowed : "");
    if (!paths) {
        return kRefused;
    }
    return guarded([&] {
        std::string lines;
        for (const auto& choice : orvalen::bridge_kernels::choosePaths(*paths, toleranceScale)) {
            lines += orvalen::bridge_kernels::describe(choice) + "\n";
        }
        if (report != nullptr && size > 0) {
            const std::size_t kept = std::min(lines.size(), static_cast<std::size_t>(size) - 1);
            std::memcpy(report, lines.data(), kept);
            report[kept] = '\0';
        }
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_kernels_set_threads(int count) {
    return guarded([&] {
        gliner2::kernels::setThreadCount(count, kSpin);
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_kernels_thread_count() {
    return guarded([] { return gliner2::kernels::threadCount(); });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_log_sum_exp(const float* x, int count, float* out) {
    if (x == nullptr || out == nullptr || count < 1) {
        return kRefused;
    }
    return guarded([&] {
        *out = orvalen::bridge_kernels::logSumExp(x, static_cast<std::size_t>(count));
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT void* orvalen_bridge_packed_matrix_new(const std::uint32_t* packed,
                                                             const std::uint16_t* scales,
                                                             const std::uint16_t* biases, int features,
                                                             int inner, int groupSize, int parts) {
    const orvalen::bridge_kernels::QuantizedMatrix weights{packed,   scales, biases,
                                                           features, inner,  groupSize};
    if (!orvalen::bridge_kernels::isPackable(weights) || (parts != 1 && parts != 2)) {
        return nullptr;
    }
    try {
        return new PackedMatrix(orvalen::bridge_kernels::pack(weights, parts));
    } catch (...) {
        return nullptr;
    }
}

ORVALEN_BRIDGE_EXPORT void orvalen_bridge_packed_matrix_free(void* matrix) {
    delete static_cast<PackedMatrix*>(matrix);
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_packed_product(const void* matrix, const float* x, int rows,
                                                        float* out) {
    if (matrix == nullptr || rows < 0) {
        return kRefused;
    }
    return guarded([&] {
        const auto& weights = *static_cast<const PackedMatrix*>(matrix);
        thread_local orvalen::bridge_kernels::QuantizedRows quantized;
        orvalen::bridge_kernels::quantizeRows(x, static_cast<std::size_t>(weights.inner), rows, weights.inner,
                                              weights.parts, quantized);
        orvalen::bridge_kernels::multiplyInt8(quantized, weights, out,
                                              static_cast<std::size_t>(weights.features));
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_packed_matrix_rows(const void* matrix, const int* rows, int count,
                                                            float* out) {
    if (matrix == nullptr || count < 0) {
        return kRefused;
    }
    const auto& weights = *static_cast<const PackedMatrix*>(matrix);
    if (!std::all_of(rows, rows + count, [&](int row) { return row >= 0 && row < weights.features; })) {
        return kRefused;
    }
    return guarded([&] {
        orvalen::bridge_kernels::dequantizeRows(weights, rows, count, out);
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT void* orvalen_bridge_text_model_new(int hidden, float eps, const float* finalNorm) {
    if (hidden <= 0 || finalNorm == nullptr) {
        return nullptr;
    }
    try {
        auto model = std::make_unique<TextModel>();
        model->hidden = hidden;
        model->eps = eps;
        model->finalNorm = copied(finalNorm, static_cast<std::size_t>(hidden));
        return model.release();
    } catch (...) {
        return nullptr;
    }
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_text_model_add_linear_attention(
    void* model, const OrvalenLinearAttentionLayer* layer) {
    if (model == nullptr || layer == nullptr) {
        return kRefused;
    }
    return guarded([&] {
        auto& text = *static_cast<TextModel*>(model);
        orvalen::bridge_kernels::LinearAttentionWeights weights;
        const std::size_t hidden = static_cast<std::size_t>(text.hidden);
        weights.inputNorm = copied(layer->inputNorm, hidden);
        weights.postNorm = copied(layer->postNorm, hidden);
        weights.qkv = takeMatrix(layer->qkv);
        weights.z = takeMatrix(layer->z);
        weights.b = takeMatrix(layer->b);
        weights.a = takeMatrix(layer->a);
        weights.out = takeMatrix(layer->out);
        weights.feedForward = takeFeedForward(layer->gate, layer->up, layer->down);
        weights.convKernel = layer->convKernel;
        const std::size_t channels = static_cast<std::size_t>(weights.qkv.features);
        const std::size_t taps = static_cast<std::size_t>(std::max(layer->convKernel, 0));
        if (layer->conv != nullptr) {  // [channels, taps] to [taps, channels]
            weights.conv.resize(channels * taps);
            for (std::size_t c = 0; c < channels; ++c) {
                for (std::size_t j = 0; j < taps; ++j) {
                    weights.conv[j * channels + c] = layer->conv[c * taps + j];
                }
            }
        }
        weights.keyHeads = layer->keyHeads;
        weights.valueHeads = layer->valueHeads;
        weights.keyDim = layer->keyDim;
        weights.valueDim = layer->valueDim;
        const std::size_t heads = static_cast<std::size_t>(std::max(layer->valueHeads, 0));
        weights.aLog = copied(layer->aLog, heads);
        weights.dtBias = copied(layer->dtBias, heads);
        weights.headNorm = copied(layer->headNorm, static_cast<std::size_t>(std::max(layer->valueDim, 0)));
        text.layers.emplace_back(std::move(weights));
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_text_model_add_attention(void* model,
                                                                  const OrvalenAttentionLayer* layer) {
    if (model == nullptr || layer == nullptr) {
        return kRefused;
    }
    return guarded([&] {
        auto& text = *static_cast<TextModel*>(model);
        orvalen::bridge_kernels::AttentionWeights weights;
        const std::size_t hidden = static_cast<std::size_t>(text.hidden);
        weights.inputNorm = copied(layer->inputNorm, hidden);
        weights.postNorm = copied(layer->postNorm, hidden);
        weights.q = takeMatrix(layer->q);
        weights.k = takeMatrix(layer->k);
        weights.v = takeMatrix(layer->v);
        weights.o = takeMatrix(layer->o);
        weights.feedForward = takeFeedForward(layer->gate, layer->up, layer->down);
        const std::size_t width = static_cast<std::size_t>(std::max(layer->headDim, 0));
        weights.qNorm = copied(layer->qNorm, width);
        weights.kNorm = copied(layer->kNorm, width);
        weights.heads = layer->heads;
        weights.keyHeads = layer->keyHeads;
        weights.headDim = layer->headDim;
        text.layers.emplace_back(std::move(weights));
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_text_model_is_complete(const void* model) {
    return model != nullptr && orvalen::bridge_kernels::isComplete(*static_cast<const TextModel*>(model)) ? 1
                                                                                                          : 0;
}

ORVALEN_BRIDGE_EXPORT void orvalen_bridge_text_model_free(void* model) {
    delete static_cast<TextModel*>(model);
}

ORVALEN_BRIDGE_EXPORT void* orvalen_bridge_text_state_new(const void* model) {
    if (orvalen_bridge_text_model_is_complete(model) == 0) {
        return nullptr;
    }
    try {
        return new TextState(*static_cast<const TextModel*>(model));
    } catch (...) {
        return nullptr;
    }
}

ORVALEN_BRIDGE_EXPORT void orvalen_bridge_text_state_free(void* state) {
    delete static_cast<TextState*>(state);
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_text_forward(const void* model, void* state, const float* x,
                                                      int tokens, const float* cos, const float* sin,
                                                      int rotaryDim, float* out) {
    if (model == nullptr || state == nullptr || tokens < 0 ||
        !orvalen::bridge_kernels::takesRotary(*static_cast<const TextModel*>(model), rotaryDim)) {
        return kRefused;
    }
    return guarded([&] {
        orvalen::bridge_kernels::forward(*static_cast<const TextModel*>(model),
                                         *static_cast<TextState*>(state), x, tokens, cos, sin, rotaryDim,
                                         out);
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT void* orvalen_bridge_vision_tower_new(
    int hidden, int heads, float eps, int mergeSize, OrvalenWeight patchWeight, const float* patchBias,
    int patchValues, const float* mergerNormScale, const float* mergerNormShift,
    OrvalenWeight mergerFc1Weight, const float* mergerFc1Bias, int mergerFc1Out,
    OrvalenWeight mergerFc2Weight, const float* mergerFc2Bias, int mergerFc2Out) {
    try {
        using orvalen::bridge_kernels::dense;
        auto tower = std::make_unique<VisionTower>();
        tower->hidden = hidden;
        tower->heads = heads;
        tower->eps = eps;
        tower->mergeSize = mergeSize;
        tower->patchEmbedding = dense(weightValues(patchWeight), patchBias, patchValues, hidden);
        tower->mergerNorm = {mergerNormScale, mergerNormShift};
        tower->mergerFc1 =
            dense(weightValues(mergerFc1Weight), mergerFc1Bias, hidden * mergeSize, mergerFc1Out);
        tower->mergerFc2 = dense(weightValues(mergerFc2Weight), mergerFc2Bias, mergerFc1Out, mergerFc2Out);
        return tower.release();
    } catch (...) {
        return nullptr;
    }
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_vision_tower_add_block(void* tower,
                                                                const OrvalenVisionBlock* block) {
    if (tower == nullptr || block == nullptr) {
        return kRefused;
    }
    return guarded([&] {
        auto& vision = *static_cast<VisionTower*>(tower);
        const int hidden = vision.hidden;
        using orvalen::bridge_kernels::dense;
        vision.blocks.push_back(
            {{block->norm1Scale, block->norm1Shift},
             dense(weightValues(block->qkvWeight), block->qkvBias, hidden, 3 * hidden),
             dense(weightValues(block->projWeight), block->projBias, hidden, hidden),
             {block->norm2Scale, block->norm2Shift},
             dense(weightValues(block->fc1Weight), block->fc1Bias, hidden, block->fc1Out),
             dense(weightValues(block->fc2Weight), block->fc2Bias, block->fc1Out, hidden)});
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_vision_tower_is_complete(const void* tower) {
    return tower != nullptr && orvalen::bridge_kernels::isComplete(*static_cast<const VisionTower*>(tower))
               ? 1
               : 0;
}

ORVALEN_BRIDGE_EXPORT void orvalen_bridge_vision_tower_free(void* tower) {
    delete static_cast<VisionTower*>(tower);
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_vision_forward(const void* tower, const float* pixels,
                                                        const float* positions, int patches, const float* cos,
                                                        const float* sin, const int* imagePatches, int images,
                                                        float* out) {
    if (orvalen_bridge_vision_tower_is_complete(tower) == 0 || patches < 0 || images < 0) {
        return kRefused;
    }
    const auto& vision = *static_cast<const VisionTower*>(tower);
    long total = 0;
    for (int image = 0; image < images; ++image) {
        if (imagePatches[image] <= 0 || imagePatches[image] % vision.mergeSize != 0) {
            return kRefused;
        }
        total += imagePatches[image];
    }
    if (total != patches) {
        return kRefused;
    }
    return guarded([&] {
        orvalen::bridge_kernels::forward(vision, pixels, positions, patches, cos, sin, imagePatches, images,
                                         out);
        return 0;
    });
}
}
