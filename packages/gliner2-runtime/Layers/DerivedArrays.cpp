#include "DerivedArrays.h"

#include <mlx/transforms.h>

namespace gliner2::layers {

const std::vector<mx::array>& DerivedArrays::get(const std::vector<mx::array>& sources,
                                                 const std::function<std::vector<mx::array>()>& compute) {
    if (!computedFrom(sources)) {
        std::vector<mx::array> results = compute();
        mx::eval(results);
        results_ = std::move(results);
        sources_ = sources;
    }
    return results_;
}

bool DerivedArrays::computedFrom(const std::vector<mx::array>& sources) const {
    if (results_.empty() || sources.size() != sources_.size()) {
        return false;
    }
    for (std::size_t index = 0; index < sources.size(); ++index) {
        if (sources[index].id() != sources_[index].id()) {
            return false;
        }
    }
    return true;
}

}  // namespace gliner2::layers
