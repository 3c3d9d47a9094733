// SafeTensorsHeaderFuzzer.cpp: a safetensors file as any bytes. Its layout either fails with
// SafeTensorsError or lists tensors whose bytes all lie inside the file's data section.
#include <Layers/SafeTensorsError.h>
#include <Layers/SafeTensorsLayout.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream file(bytes);
    try {
        const auto layout = gliner2::layers::readSafeTensorsLayout(file, bytes.size());
        std::uint64_t headerBytes = 0;
        std::memcpy(&headerBytes, bytes.data(), sizeof headerBytes);  // a layout needs the length
        const std::uint64_t dataBytes = bytes.size() - sizeof headerBytes - headerBytes;
        for (const auto& tensor : layout) {
            if (tensor.begin > tensor.end || tensor.end > dataBytes) {
                std::abort();
            }
        }
    } catch (const gliner2::layers::SafeTensorsError&) {
    }
    return 0;
}
