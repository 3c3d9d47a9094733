#include "FloatProduct.h"

#include <BridgeKernels/FloatTiles.h>
#include <BridgeKernels/KernelPaths.h>
#include <Kernels/ThreadCount.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvalen::bridge_kernels {

namespace {

using float_tiles::pairsOf;

constexpr int kTaskRows = 96;    // rows of x per task
constexpr int kTaskPanels = 16;  // panels per task: 256 features

bool isBfloat16(float value) {
    return (std::bit_cast<std::uint32_t>(value) & 0xffffU) == 0;
}

std::uint16_t bfloat16Bits(float value) {
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
}

int panelsOf(int features) {
    return (features + kFloatPanelFeatures - 1) / kFloatPanelFeatures;
}

// The weight of feature panel · 16 + lane at inner index k, as the panels hold it.
float weightAt(const PackedFloatMatrix& w, int panel, int k, int lane) {
    if (w.wide.empty()) {
        const std::size_t pair =
            float_tiles::narrowPanel(w, panel) + static_cast<std::size_t>(k / 2) * 2 * kFloatPanelFeatures;
        return float_tiles::fromBfloat16(w.narrow[pair + 2 * static_cast<std::size_t>(lane) + k % 2]);
    }
    return w
        .wide[float_tiles::widePanel(w, panel) + static_cast<std::size_t>(k) * kFloatPanelFeatures + lane];
}

using TaskFunction = void (*)(const float_tiles::Task&);

TaskFunction taskFunctionOf(Path path, bool narrow) {
    switch (path) {
        case Path::avx512Bf16:
            return narrow ? float_tiles::avx512Bf16 : float_tiles::avx512;
        case Path::avx512:
            return float_tiles::avx512;
        case Path::avx2:
            return float_tiles::avx2;
        default:
            return float_tiles::portable;
    }
}

}  // namespace

namespace float_tiles {

// Each row by each feature, one fused multiply-add at a time in inner order from the bias: the sums
// the avx2 and avx512 tiles make.
void portable(const Task& task) {
    for (int panel = task.firstPanel; panel < task.endPanel; ++panel) {
        const int feature = panel * kFloatPanelFeatures;
        const int lanes = std::min(kFloatPanelFeatures, task.w.features - feature);
        for (int row = task.firstRow; row < task.endRow; ++row) {
            const float* x = task.x + static_cast<std::size_t>(row) * task.xStride;
            float* out = task.out + static_cast<std::size_t>(row) * task.outStride + feature;
            for (int lane = 0; lane < lanes; ++lane) {
                float sum = task.bias != nullptr ? task.bias[feature + lane] : 0.0f;
                for (int k = 0; k < task.w.inner; ++k) {
                    sum = std::fma(x[k], weightAt(task.w, panel, k, lane), sum);
                }
                out[lane] = sum;
            }
        }
    }
}

}  // namespace float_tiles

namespace {

// The panels of a weight [features, inner] whose value at (feature, k) `widened(feature, k)` gives,
// narrow (`bits(feature, k)` the bfloat16 bits) when `narrow`.
template <typename Wide, typename Bits>
PackedFloatMatrix packPanels(int features, int inner, bool narrow, const Wide& widened, const Bits& bits) {
    PackedFloatMatrix packed;
    packed.features = std::max(features, 0);
    packed.inner = std::max(inner, 0);
    const int panels = panelsOf(packed.features);
    if (narrow) {
        packed.narrow.assign(
            static_cast<std::size_t>(panels) * pairsOf(packed.inner) * 2 * kFloatPanelFeatures, 0U);
    } else {
        packed.wide.assign(static_cast<std::size_t>(panels) * packed.inner * kFloatPanelFeatures, 0.0f);
    }
    gliner2::kernels::parallelFor(panels, [&](int panel) {
        const int lanes = std::min(kFloatPanelFeatures, packed.features - panel * kFloatPanelFeatures);
        for (int lane = 0; lane < lanes; ++lane) {
            const int feature = panel * kFloatPanelFeatures + lane;
            for (int k = 0; k < packed.inner; ++k) {
                if (narrow) {
                    const std::size_t pair = float_tiles::narrowPanel(packed, panel) +
                                             static_cast<std::size_t>(k / 2) * 2 * kFloatPanelFeatures;
                    packed.narrow[pair + 2 * static_cast<std::size_t>(lane) + k % 2] = bits(feature, k);
                } else {
                    packed.wide[float_tiles::widePanel(packed, panel) +
                                static_cast<std::size_t>(k) * kFloatPanelFeatures + lane] =
                        widened(feature, k);
                }
            }
        }
    });
    return packed;
}

}  // namespace

PackedFloatMatrix packFloat(const float* weight, int features, int inner) {
    const std::size_t count = static_cast<std::size_t>(std::max(features, 0)) * std::max(inner, 0);
    const auto at = [&](int feature, int k) { return weight[static_cast<std::size_t>(feature) * inner + k]; };
    return packPanels(features, inner, std::all_of(weight, weight + count, isBfloat16), at,
                      [&](int feature, int k) { return bfloat16Bits(at(feature, k)); });
}

PackedFloatMatrix packBfloat16(const std::uint16_t* weight, int features, int inner) {
    const auto at = [&](int feature, int k) { return weight[static_cast<std::size_t>(feature) * inner + k]; };
    return packPanels(
        features, inner, true, [&](int feature, int k) { return float_tiles::fromBfloat16(at(feature, k)); },
        at);
}

void multiplyPacked(const float* x, std::size_t xStride, int rows, const PackedFloatMatrix& weights,
                    const float* bias, float* out, std::size_t outStride, FloatProductScratch& scratch) {
    if (rows <= 0 || weights.features <= 0) {
        return;
    }
    const TaskFunction run = taskFunctionOf(pathOf(Kernel::floatProduct), weights.wide.empty());
    const int panels = panelsOf(weights.features);
    const int rowTasks = (rows + kTaskRows - 1) / kTaskRows;
    const int panelTasks = (panels + kTaskPanels - 1) / kTaskPanels;
    const std::uint32_t* pairs = nullptr;
    if (run == float_tiles::avx512Bf16) {
        std::uint32_t* rounded =
            scratch.roundedRows.grown(static_cast<std::size_t>(rows) * pairsOf(weights.inner));
        gliner2::kernels::parallelFor(rowTasks, [&](int task) {
            float_tiles::roundPairsAvx512Bf16(x, xStride, weights.inner, task * kTaskRows,
                                              std::min(rows, (task + 1) * kTaskRows), rounded);
        });
        pairs = rounded;
    }
    gliner2::kernels::parallelFor(rowTasks * panelTasks, [&](int task) {
        const int firstRow = (task / panelTasks) * kTaskRows;
        const int firstPanel = (task % panelTasks) * kTaskPanels;
        run({x, xStride, pairs, weights, bias, out, outStride, firstRow, std::min(rows, firstRow + kTaskRows),
             firstPanel, std::min(panels, firstPanel + kTaskPanels)});
    });
}

void multiplyPacked(const float* x, std::size_t xStride, int rows, const PackedFloatMatrix& weights,
                    const float* bias, float* out, std::size_t outStride) {
    FloatProductScratch scratch;
    multiplyPacked(x, xStride, rows, weights, bias, out, outStride, scratch);
}

}  // namespace orvalen::bridge_kernels
