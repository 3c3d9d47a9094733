// LoRAMerge.h: merging a low-rank adapter's factors into a checkpoint's weights, once, before the
// weights enter the model; the merged model then runs exactly like an unadapted one.
//
// For a base weight "<module>.weight" [out, in] the adapter holds "<module>.lora_A" [r, in] and
// "<module>.lora_B" [out, r] (the checkpoint's own module names); the merge replaces the weight with
// W + (B·A)·s, s = lora_alpha / lora_r. Names ending in neither suffix (a bias, say) are ignored, and
// a module with one factor only, or without a base weight, is skipped without a word.
#pragma once

#include <LoRA/LoRAAdapterConfig.h>
#include <Layers/Module.h>

namespace gliner2::lora {

// Throws LoRAError (invalidAdapter) naming the module when a complete pair whose base weight is in
// `base` does not fit it: both factors must be matrices, B's columns A's rows, and B·A exactly the
// weight's shape. Call it before the merge, so a refused adapter changes nothing.
void checkLoRAWeights(const layers::WeightMap& base, const layers::WeightMap& adapterWeights);

// Replaces each adapted weight in `base` (lazily; nothing is evaluated here) and returns how many it
// replaced. Pairs that checkLoRAWeights would refuse are skipped, so no unusable weight is made.
// Never throws.
int mergeLoRAWeights(layers::WeightMap& base, const layers::WeightMap& adapterWeights,
                     const LoRAAdapterConfig& config);

}  // namespace gliner2::lora
