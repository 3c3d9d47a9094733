// DerivedArrays.h: arrays computed from other arrays (parameters, usually) and kept until one of
// those is replaced. A source counts as unchanged while it is the very same array object; the kept
// sources stay referenced, so a replaced array's identity cannot be reused by a new one. Used where a
// value depends only on weights, such as the encoder's normalised relative table and its projections.
// Not thread-safe, like the modules that own one.
#pragma once

#include <Layers/Module.h>

#include <functional>
#include <vector>

namespace gliner2::layers {

class DerivedArrays {
public:
    // The kept results when `sources` are the arrays they were computed from; otherwise runs
    // `compute`, evaluates its results and keeps them with `sources`.
    const std::vector<mx::array>& get(const std::vector<mx::array>& sources,
                                      const std::function<std::vector<mx::array>()>& compute);

private:
    bool computedFrom(const std::vector<mx::array>& sources) const;

    std::vector<mx::array> sources_;
    std::vector<mx::array> results_;
};

}  // namespace gliner2::layers
