#include "Sequential.h"

#include <stdexcept>
#include <string>

namespace gliner2::layers {

Sequential::Sequential(std::vector<std::unique_ptr<UnaryLayer>> layers) : layers_(std::move(layers)) {
    for (std::size_t index = 0; index < layers_.size(); ++index) {
        if (!layers_[index]) {
            throw std::invalid_argument("Sequential: layer " + std::to_string(index) + " is null");
        }
        addChild("layers." + std::to_string(index), *layers_[index]);
    }
}

mx::array Sequential::operator()(const mx::array& input) const {
    mx::array output = input;
    for (const auto& layer : layers_) {
        output = (*layer)(output);
    }
    return output;
}

}  // namespace gliner2::layers
