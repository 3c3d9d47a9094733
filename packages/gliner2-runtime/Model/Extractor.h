// Extractor.h: the GLiNER2 network as one module: the DeBERTa-v3 encoder and four heads, with H the
// hidden size, W the widest span, C = 20 count classes:
//   encoder     DeBERTa-v3 (vocabulary and H from the configuration, the rest the base preset)
//   spanRep     SpanRepLayer: the span marker, one vector per candidate span
//   classifier  Linear H→2H, ReLU, Linear 2H→1        one logit per classification label
//   countPred   Linear H→2H, ReLU, Linear 2H→C        how many instances a schema has
//   countEmbed  CountLSTMv2                           the field vectors of each instance
// It owns the loading of all their weights and the two numerical steps of span extraction:
// computeSpanRep (the span table and span vectors of one text) and computeSpanScores (every span
// against every field of every instance). The extraction pipeline runs `encoder`, `countPred` and
// `classifier` itself.
//
// Weight files (ModelFolder.h): one file holding everything, or the heads' file and the encoder's.
// Head names may be converted or raw (CheckpointNames.h); encoder names are "encoder.…" in both. Every
// loader reads all its files and checks the whole checkpoint (CheckpointCompleteness.h) before any
// parameter changes, so a failed load leaves the weights as they were. The dictionary loaders
// loadModelWeights and loadEncoderWeights take what they find and skip the rest, as the layers do.
//
// Not thread-safe: loading and forward steps must not overlap; its owner serialises them.
#pragma once

#include <Config/ExtractorConfig.h>
#include <Encoder/DeBERTaEncoder.h>
#include <Heads/CountLSTMv2.h>
#include <Heads/SpanRepLayer.h>
#include <Layers/Sequential.h>
#include <Model/ModelFolder.h>
#include <Model/SpanInfo.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace gliner2 {

namespace mx = mlx::core;

class Extractor final : public layers::Module {
public:
    // Fresh random parameters; reads no file.
    explicit Extractor(const config::ExtractorConfig& config);

    // Single-file layout: the file's names sanitised, then the encoder ("encoder." names) and the heads.
    // Throws the reader's SafeTensorsError, the completeness check's SafeTensorsError, or
    // GLiNER2Error::weightLoadingFailed for an mlx failure while reading.
    void loadWeights(const std::filesystem::path& file);
    // Two-file layout: the heads' file sanitised, the encoder's file as it is. Throws as above.
    void loadWeights(const std::filesystem::path& modelWeights, const std::filesystem::path& encoderWeights);
    void loadWeights(const WeightFiles& files);
    // The base weights with an adapter folder's low-rank updates merged in (LoRAMerge.h), before the
    // names are sanitised. Besides the errors above, throws lora::LoRAError for an adapter that cannot
    // be read or does not fit, before any parameter changes.
    void loadWeightsWithLoRA(const std::filesystem::path& baseWeights,
                             const std::filesystem::path& adapterFolder);
    // In the two-file layout the adapter is merged into both files, so it may adapt the encoder too.
    void loadWeightsWithLoRA(const WeightFiles& files, const std::filesystem::path& adapterFolder);

    // The four heads from converted names: spanRep under "spanRep", the classifier's Linear layers 0
    // and 2 from "classifier.layers.0" and ".1", the count predictor's from "countPred.layers.0" and
    // ".1", countEmbed under "countEmbed". Missing names leave parameters as they are (the span head
    // reports them on standard output). Never fails.
    void loadModelWeights(const layers::WeightMap& weights);
    // The encoder's loadWeights with the prefix "encoder".
    void loadEncoderWeights(const layers::WeightMap& weights);
    // Raw training-checkpoint names converted, any other dictionary unchanged (CheckpointNames.h).
    static layers::WeightMap sanitize(const layers::WeightMap& weights);

    // The encoder's forward pass. Throws ExtractorError for ids or a mask it refuses, or an mlx failure.
    encoder::DeBERTaEncoderOutput encode(const mx::array& inputIds,
                                         const std::optional<mx::array>& attentionMask = std::nullopt) const;

    // For the word vectors [N, H] of one text: the N·W candidate spans, start-major (start i, width
    // offset j → row i·W + j), their pairs (i, i + j) or (−1, −1) past the text, the mask, and the span
    // head's vectors (built from (0, 0) for masked pairs). `debug` lets the span head print its trace.
    // Throws ExtractorError for vectors that are not [N, H].
    SpanInfo computeSpanRep(const mx::array& words, bool debug = false) const;

    // The probability that each span fills each field of each instance: countEmbed(rows 1 … F of
    // schemaEmb, predCount) [c, F, H] against the span vectors [N, W, H], through a sigmoid of their dot
    // products: [c, F, N, W] with c = min(predCount, 20), empty for predCount ≤ 0. Row 0 of schemaEmb
    // (the prompt's vector) is left out. Throws ExtractorError for shapes that do not fit.
    mx::array computeSpanScores(const SpanInfo& spanInfo, const mx::array& schemaEmb, int predCount) const;

    const config::ExtractorConfig& config() const { return config_; }
    int maxWidth() const { return static_cast<int>(config_.maxWidth); }
    int hiddenSize() const { return static_cast<int>(config_.hiddenSize); }

    encoder::DeBERTaEncoder& encoder() { return encoder_; }
    const encoder::DeBERTaEncoder& encoder() const { return encoder_; }
    heads::SpanRepLayer& spanRep() { return spanRep_; }
    const heads::SpanRepLayer& spanRep() const { return spanRep_; }
    layers::Sequential& classifier() { return *classifier_; }
    const layers::Sequential& classifier() const { return *classifier_; }
    layers::Sequential& countPred() { return *countPred_; }
    const layers::Sequential& countPred() const { return *countPred_; }
    heads::CountLSTMv2& countEmbed() { return countEmbed_; }
    const heads::CountLSTMv2& countEmbed() const { return countEmbed_; }

private:
    // The tensors each part reads: the encoder's dictionary and the heads' (sanitised) one.
    struct CheckpointWeights {
        layers::WeightMap encoder;
        layers::WeightMap heads;
    };
    static CheckpointWeights arrange(std::vector<layers::WeightMap> files);
    void apply(const CheckpointWeights& weights);
    static void loadMLPWeights(layers::Sequential& mlp, const layers::WeightMap& weights,
                               std::string_view prefix);

    config::ExtractorConfig config_;
    encoder::DeBERTaEncoder encoder_;
    heads::SpanRepLayer spanRep_;
    std::unique_ptr<layers::Sequential> classifier_;
    std::unique_ptr<layers::Sequential> countPred_;
    heads::CountLSTMv2 countEmbed_;
};

}  // namespace gliner2
