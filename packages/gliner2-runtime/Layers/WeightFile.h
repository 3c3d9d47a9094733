// WeightFile.h: reads a safetensors weight file into a weight dictionary (tensor name → array) with
// mlx's reader on the CPU stream. The file's frame is checked first (SafeTensorsLayout.h), and every
// tensor is read before this returns, so a bad or truncated file fails here with a SafeTensorsError
// (or mlx's read error) and never half-way through a forward pass.
#pragma once

#include <Layers/Module.h>

#include <filesystem>

namespace gliner2::layers {

WeightMap loadSafetensors(const std::filesystem::path& file);

}  // namespace gliner2::layers
