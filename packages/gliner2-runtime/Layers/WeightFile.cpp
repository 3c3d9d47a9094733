#include "WeightFile.h"

#include <Layers/SafeTensorsError.h>
#include <Layers/SafeTensorsLayout.h>

#include <mlx/io.h>
#include <mlx/transforms.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace gliner2::layers {

WeightMap loadSafetensors(const std::filesystem::path& file) {
    std::error_code sizeError;
    const std::uintmax_t fileBytes = std::filesystem::file_size(file, sizeError);
    if (sizeError) {
        throw SafeTensorsError::invalidFormat("cannot read " + file.string() + ": " + sizeError.message());
    }
    {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            throw SafeTensorsError::invalidFormat("cannot open " + file.string() + ": " +
                                                  std::strerror(errno));
        }
        readSafeTensorsLayout(stream, fileBytes);
    }
    auto [tensors, metadata] = mx::load_safetensors(file.string(), mx::Device(mx::Device::cpu));
    std::vector<mx::array> pending;
    pending.reserve(tensors.size());
    for (const auto& [name, tensor] : tensors) {
        pending.push_back(tensor);
    }
    mx::eval(pending);
    return WeightMap(tensors.begin(), tensors.end());
}

}  // namespace gliner2::layers
