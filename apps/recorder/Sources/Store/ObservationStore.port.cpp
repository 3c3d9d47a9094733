// ObservationStore.port.cpp: the JSON form of VLMStats stored in observations.vlm_stats.
#include <Store/ObservationStore.port.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace orvalen::store {

std::optional<std::string> VLMStats::toJsonString() const {
    // JSON has no form for infinities or NaN; nlohmann would write null, which reads back as a
    // different value, so such statistics count as not serialisable.
    if (!std::isfinite(promptTps) || !std::isfinite(generationTps) || !std::isfinite(peakMemoryGb)) {
        return std::nullopt;
    }
    const nlohmann::json object = {
        {"model", model},
        {"prompt_tokens", promptTokens},
        {"generation_tokens", generationTokens},
        {"prompt_tps", promptTps},
        {"generation_tps", generationTps},
        {"inference_ms", inferenceMs},
        {"peak_memory_gb", peakMemoryGb},
        {"batch_size", batchSize},
    };
    try {
        return object.dump();  // compact; throws on text that is not valid UTF-8
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace orvalen::store
