// AdapterConfigFuzzer.cpp: a low-rank adapter's adapter_config.json as any bytes. Decoding either
// fails with LoRAError or gives a configuration with a rank of at least 1 that its own encoding
// gives back.
#include <LoRA/LoRAAdapterConfig.h>
#include <LoRA/LoRAError.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using gliner2::lora::LoRAAdapterConfig;
    try {
        const LoRAAdapterConfig config =
            LoRAAdapterConfig::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        if (config.loraR < 1 || LoRAAdapterConfig::decode(config.encode()) != config) {
            std::abort();
        }
        (void)config.scaling();
    } catch (const gliner2::lora::LoRAError&) {
    }
    return 0;
}
