#include "PreprocessedBatch.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

namespace gliner2 {

namespace mx = mlx::core;

const SpanPosition SpanPosition::invalid{-1, -1};

PreprocessedBatch PreprocessedBatch::empty() {
    return PreprocessedBatch{.inputIds = mx::zeros({0, 0}, mx::float32),
                             .attentionMask = mx::zeros({0, 0}, mx::float32)};
}

bool PreprocessedBatch::isEmpty() const {
    return count() == 0;
}

std::size_t PreprocessedBatch::count() const {
    return inputIds.ndim() == 0 ? 0 : static_cast<std::size_t>(inputIds.shape(0));
}

std::vector<TokenId> PreprocessedBatch::getInputIds(std::size_t record) const {
    if (record >= originalLengths.size() || record >= count()) {
        return {};
    }
    const auto row = static_cast<int>(record);
    const auto length = static_cast<int>(originalLengths[record]);
    // A row of a row-major matrix is contiguous; flattening makes that so for any layout.
    mx::array ids = mx::flatten(mx::slice(inputIds, {row, 0}, {row + 1, length}));
    ids = mx::contiguous(mx::astype(ids, mx::int32));
    mx::eval(ids);
    const TokenId* data = ids.data<TokenId>();
    return std::vector<TokenId>(data, data + ids.size());
}

PreprocessedBatch PreprocessedBatch::onDevice(const mx::Device&) const {
    return *this;
}

}  // namespace gliner2
