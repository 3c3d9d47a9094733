// Embedding.h: a lookup table of `count` rows of width `dims`; the forward pass returns the rows of
// the given integer ids, shape ids.shape + [dims]. Fresh rows are normal with deviation 1/√dims,
// as mlx initialises its embeddings. Ids are not range-checked here: callers check them.
#pragma once

#include <Layers/UnaryLayer.h>

namespace gliner2::layers {

class Embedding final : public UnaryLayer {
public:
    Embedding(int count, int dims);
    mx::array operator()(const mx::array& ids) const override;

    const mx::array& weight() const { return parameter("weight"); }
};

}  // namespace gliner2::layers
