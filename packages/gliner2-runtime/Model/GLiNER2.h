// GLiNER2.h: one loaded GLiNER2 extraction model: its configuration, the network (Extractor), the
// input processor (SchemaTransformer with the folder's tokenizer), and the weight files it was loaded
// from, which the adapter operations reload; and its extraction operations (ExtractionPipeline.h),
// from texts and a schema to one result mapping per text.
//
// Loading, fromPretrained(source):
//   1. source names anything on disk: that is the model folder; otherwise source is a hub repository
//      id and the folder is its snapshot (ModelDownload.h; the only use of the hub options and of the
//      progress handler).
//   2. the weight layout (ModelFolder.h), before anything is read; none → fileNotFound("model.safetensors
//      or gliner2_weights.safetensors + encoder_weights.safetensors"), also for a source that is a file;
//   3. config.json (ExtractorConfigError), tokenizer.json (its read error or TokenizerError);
//   4. every id the tokenizer can produce must be a row of the word embeddings, else
//      invalidConfig("tokenizer id <n> ≥ vocab_size <v>"): the encoder's lookup does not check bounds;
//   5. the network, its weights (Extractor.h: read, checked complete, then loaded), inference mode on
//      (no dropout) and every parameter frozen.
// Nothing is logged; the caller logs. No half-built model is ever returned, and no mlx exception
// leaves unlabelled: one that is not already one of the errors above becomes weightLoadingFailed.
//
// Extraction: batchExtract, extract and the three single-task conveniences run synchronously on the
// caller's thread. They log nothing and throw only ExtractionError: when the computation fails (mlx
// refused a step, memory ran out) and for a batch size of 0.
//
// Not thread-safe: one owner calls it at a time, and the adapter operations must not overlap an
// extraction.
#pragma once

#include <Config/ExtractorConfig.h>
#include <Hub/ModelHubClient.h>
#include <Model/ExtractionPipeline.h>
#include <Model/Extractor.h>
#include <Processor/Schema.h>
#include <Processor/SchemaTransformer.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2 {

class GLiNER2 {
public:
    using ProgressHandler = hub::ProgressHandler;

    // A network with fresh random weights and no base weights file; reads nothing.
    GLiNER2(const config::ExtractorConfig& config, SchemaTransformer processor);
    virtual ~GLiNER2() = default;
    GLiNER2(const GLiNER2&) = delete;
    GLiNER2& operator=(const GLiNER2&) = delete;

    // Loads as described above. `hub` is used only when `source` names nothing on disk; the progress
    // handler is called only while a hub download runs, on this thread, with the fraction done.
    static std::unique_ptr<GLiNER2> fromPretrained(const std::string& source, const hub::ModelHubOptions& hub,
                                                   const ProgressHandler& progress = {});
    // Then loadAdapter(adapterPath) when one is given; an adapter failure fails the whole call.
    static std::unique_ptr<GLiNER2> fromPretrained(const std::string& source,
                                                   const std::optional<std::string>& adapterPath,
                                                   const hub::ModelHubOptions& hub,
                                                   const ProgressHandler& progress = {});
    // fromPretrained without progress reports, for callers that want the model or the error at once.
    static std::unique_ptr<GLiNER2> fromLocal(const std::string& source, const hub::ModelHubOptions& hub);

    // Reloads the base weights with the adapter folder at `path` merged in, then inference mode and
    // freezing again. Throws weightLoadingFailed("Base weights URL not available for adapter merging")
    // without base weights, and the loader's errors, with the weights as they were.
    virtual void loadAdapter(const std::string& path);
    // Reloads the base weights, which removes any merged adapter (both files of the two-file layout).
    // Throws weightLoadingFailed("Base weights URL not available") without base weights.
    virtual void unloadAdapter();

    // A new, empty schema to build on.
    static Schema createSchema();

    // One result mapping per text, in text order, the records encoded batchSize at a time. `threshold`
    // is the span threshold of every entity label, relation role and structure field without one of
    // its own; `includeConfidence` adds each span's and label's score, `includeSpans` each span's
    // character offsets. No texts, or a negative batch size: an empty list without touching the model.
    virtual std::vector<ExtractionResult> batchExtract(const std::vector<std::string>& texts,
                                                       const Schema& schema, int batchSize, float threshold,
                                                       bool includeConfidence, bool includeSpans) const;
    // batchExtract of the one text with a batch size of 8: its mapping.
    virtual ExtractionResult extract(std::string_view text, const Schema& schema, float threshold,
                                     bool includeConfidence, bool includeSpans) const;
    // extract with a fresh schema of the labels, in the given order: { "entities": { label: spans } },
    // every label present with a list (possibly empty), or { "entities": {} } when the count head
    // sees no entity in the text. What the recorder's entity extractor calls for each observation.
    virtual ExtractionResult extractEntities(std::string_view text,
                                             const std::vector<std::string>& entityTypes, float threshold,
                                             bool includeConfidence, bool includeSpans) const;
    // extract with a fresh schema of the relations, each with a head and a tail.
    virtual ExtractionResult extractRelations(std::string_view text,
                                              const std::vector<std::string>& relationTypes, float threshold,
                                              bool includeConfidence, bool includeSpans) const;
    // extract with a fresh schema of the one task, whose own threshold is `threshold`; no offsets.
    virtual ExtractionResult classifyText(std::string_view text, const std::string& task,
                                          const std::vector<std::string>& labels, bool multiLabel,
                                          float threshold, bool includeConfidence) const;

    const config::ExtractorConfig& config() const { return config_; }
    Extractor& model() { return *model_; }
    const Extractor& model() const { return *model_; }
    const SchemaTransformer& processor() const { return processor_; }
    // The file the weights were loaded from: model.safetensors, or gliner2_weights.safetensors in the
    // two-file layout (whose encoder file the adapter operations reload as well).
    const std::optional<std::filesystem::path>& baseWeightsUrl() const { return baseWeightsUrl_; }
    // Names a single-file checkpoint for the adapter operations to reload.
    void setBaseWeightsUrl(std::optional<std::filesystem::path> file);

private:
    static std::unique_ptr<GLiNER2> load(const std::filesystem::path& folder);
    void setBaseWeights(const WeightFiles& files);
    std::optional<WeightFiles> baseWeightFiles() const;
    void enterInferenceMode();

    config::ExtractorConfig config_;
    std::unique_ptr<Extractor> model_;
    SchemaTransformer processor_;
    std::optional<std::filesystem::path> baseWeightsUrl_;
    std::optional<std::filesystem::path> baseEncoderWeightsUrl_;  // the two-file layout's second file
};

}  // namespace gliner2
