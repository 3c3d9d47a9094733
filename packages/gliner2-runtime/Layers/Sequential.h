// Sequential.h: an ordered stack of one-array layers applied in turn. Its children are named by
// position, so the first layer's parameters are "layers.0.weight" and "layers.0.bias": a weight
// file finds a stack's layers by these positions, which is why the builders keep their order exact.
#pragma once

#include <Layers/UnaryLayer.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace gliner2::layers {

class Sequential final : public UnaryLayer {
public:
    // Throws std::invalid_argument for a null entry.
    explicit Sequential(std::vector<std::unique_ptr<UnaryLayer>> layers);
    // Applies the layers in order; an empty stack returns its input.
    mx::array operator()(const mx::array& input) const override;

    std::size_t size() const { return layers_.size(); }
    UnaryLayer& layer(std::size_t index) { return *layers_.at(index); }
    const UnaryLayer& layer(std::size_t index) const { return *layers_.at(index); }

private:
    std::vector<std::unique_ptr<UnaryLayer>> layers_;
};

}  // namespace gliner2::layers
