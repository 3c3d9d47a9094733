// ModelConfigFuzzer.cpp: a GLiNER2 model's config.json as any bytes. Reading either fails with
// ExtractorConfigError or gives sizes the model can be built with.
#include <Config/ExtractorConfig.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using gliner2::config::ExtractorConfig;
    try {
        const ExtractorConfig config =
            ExtractorConfig::load(std::string_view(reinterpret_cast<const char*>(data), size));
        const bool buildable = config.maxWidth >= 1 && config.maxWidth <= 64 && config.hiddenSize >= 12 &&
                               config.hiddenSize <= 4096 && config.hiddenSize % 12 == 0 &&
                               config.vocabSize >= 1 && config.vocabSize <= (std::int64_t{1} << 24);
        if (!buildable) {
            std::abort();
        }
        (void)config.description();
    } catch (const gliner2::config::ExtractorConfigError&) {
    }
    return 0;
}
