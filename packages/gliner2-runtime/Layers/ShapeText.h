// ShapeText.h: an array's shape as messages and load reports write it: "[3072, 768]", "[]" for a
// scalar.
#pragma once

#include <mlx/array.h>

#include <string>

namespace gliner2::layers {

std::string shapeText(const mlx::core::Shape& shape);

}  // namespace gliner2::layers
