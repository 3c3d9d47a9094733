// ModelFlops.h: the floating-point operations of the GLiNER2 model's steps, as the model benchmarks
// count them to report GFLOP/s. Only the matrix products are counted (two operations per
// multiply-add); element-wise steps, norms and softmaxes are small beside them. Work that depends
// only on the weights and is kept between calls (the encoder's relative-table projections, the
// halves of the span marker's outProject) is not counted: the untimed first call computes it.
#pragma once

#include <Encoder/DeBERTaConfig.h>
#include <Encoder/RelativePositions.h>

namespace bench {

// One encoder pass over `tokens` tokens, per layer: 8·L·H² (four H×H projections) + 4·L·H·I
// (feed-forward) + 4·L²·H (scores and context) + 4·L·R·H (the two relative terms over the R table
// rows that length L reaches).
inline double encoderFlops(const gliner2::encoder::DeBERTaConfig& config, int tokens) {
    const double length = tokens;
    const double hidden = static_cast<double>(config.hiddenSize);
    const double inner = static_cast<double>(config.intermediateSize);
    const double rows =
        gliner2::encoder::makeRelativeAttentionIndex(tokens, static_cast<int>(config.positionBuckets),
                                                     static_cast<int>(config.maxPositionEmbeddings),
                                                     static_cast<int>(config.maxPositionEmbeddings))
            .rowCount;
    const double perLayer = 8 * length * hidden * hidden + 4 * length * hidden * inner +
                            4 * length * length * hidden + 4 * length * rows * hidden;
    return perLayer * static_cast<double>(config.numHiddenLayers);
}

// The span marker over `words` words and widths up to `maxWidth`: the start and end projections,
// 2 · 2N·(H·4H + 4H·H); the two halves of outProject's first layer once per word, 2 · 2N·H·4H; and its
// last layer over all N·W spans, 2·N·W·4H·H.
inline double spanMarkerFlops(int hiddenSize, int words, int maxWidth) {
    const double h = hiddenSize;
    const double n = words;
    const double spans = n * maxWidth;
    return 2 * 2 * n * (h * 4 * h + 4 * h * h) + 2 * 2 * n * h * 4 * h + 2 * spans * 4 * h * h;
}

// A span prompt's own heads: the count predictor (H→2H→C), the count embedding's recurrence for
// `instances` steps over `fields` fields (two H×3H products a step), and the scores of every span
// against every field of every instance.
inline double spanPromptFlops(int hiddenSize, int maxCount, int fields, int instances, int words,
                              int maxWidth) {
    const double h = hiddenSize;
    const double countPredictor = 2 * (h * 2 * h + 2 * h * maxCount);
    const double recurrence = 2.0 * instances * fields * 2 * (3 * h * h);
    const double scores = 2.0 * instances * fields * words * maxWidth * h;
    return countPredictor + recurrence + scores;
}

}  // namespace bench
