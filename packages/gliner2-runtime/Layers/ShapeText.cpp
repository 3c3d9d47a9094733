#include "ShapeText.h"

namespace gliner2::layers {

std::string shapeText(const mlx::core::Shape& shape) {
    std::string text = "[";
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        text += (axis == 0 ? "" : ", ") + std::to_string(shape[axis]);
    }
    return text + "]";
}

}  // namespace gliner2::layers
