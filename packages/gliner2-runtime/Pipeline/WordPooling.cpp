#include "WordPooling.h"

#include <mlx/ops.h>

#include <algorithm>

namespace gliner2 {

namespace mx = mlx::core;

namespace {

// [words, widest] positions, each short word padded with its own first position; the mask is true
// for the real ones. One gather then serves every word at once.
struct PaddedGroups {
    mx::array positions;
    mx::array real;
    mx::array sizes;
};

PaddedGroups padded(const std::vector<std::vector<int>>& groups) {
    std::size_t widest = 0;
    for (const std::vector<int>& group : groups) {
        widest = std::max(widest, group.size());
    }
    std::vector<int> positions;
    std::vector<int> real;
    std::vector<float> sizes;
    positions.reserve(groups.size() * widest);
    real.reserve(groups.size() * widest);
    for (const std::vector<int>& group : groups) {
        for (std::size_t slot = 0; slot < widest; ++slot) {
            const bool inside = slot < group.size();
            positions.push_back(inside ? group[slot] : group.front());
            real.push_back(inside ? 1 : 0);
        }
        sizes.push_back(static_cast<float>(group.size()));
    }
    const mx::Shape shape{static_cast<int>(groups.size()), static_cast<int>(widest)};
    return {mx::array(positions.begin(), shape, mx::int32),
            mx::astype(mx::array(real.begin(), shape, mx::int32), mx::bool_),
            mx::array(sizes.begin(), {static_cast<int>(groups.size()), 1}, mx::float32)};
}

}  // namespace

std::vector<std::vector<int>> wordGroups(std::span<const MappedIndex> mapping) {
    std::vector<std::vector<int>> groups;
    const MappedIndex* lastText = nullptr;
    for (std::size_t position = 0; position < mapping.size(); ++position) {
        const MappedIndex& entry = mapping[position];
        if (entry.segmentType != SegmentType::text) {
            continue;
        }
        if (lastText == nullptr || entry.originalIndex != lastText->originalIndex) {
            groups.emplace_back();
        }
        groups.back().push_back(static_cast<int>(position));
        lastText = &entry;
    }
    return groups;
}

mx::array poolTextEmbeddings(const mx::array& subwordEmbeddings, std::span<const MappedIndex> mappedIndices,
                             TokenPoolingType poolingType, int hiddenSize) {
    if (subwordEmbeddings.ndim() == 0 || subwordEmbeddings.shape(0) == 0) {
        return subwordEmbeddings;
    }
    const auto rows = std::min(static_cast<std::size_t>(subwordEmbeddings.shape(0)), mappedIndices.size());
    const std::vector<std::vector<int>> groups = wordGroups(mappedIndices.first(rows));
    if (groups.empty()) {
        return mx::zeros({0, hiddenSize}, mx::float32);
    }
    if (poolingType == TokenPoolingType::first) {
        std::vector<int> firsts;
        firsts.reserve(groups.size());
        for (const std::vector<int>& group : groups) {
            firsts.push_back(group.front());
        }
        return mx::take(subwordEmbeddings,
                        mx::array(firsts.begin(), {static_cast<int>(firsts.size())}, mx::int32), 0);
    }
    const PaddedGroups padding = padded(groups);
    const mx::array gathered = mx::take(subwordEmbeddings, padding.positions, 0);  // [words, widest, D]
    if (poolingType == TokenPoolingType::max) {
        return mx::max(gathered, 1);  // a padding slot repeats its word's first vector: no effect
    }
    const mx::array kept =
        mx::where(mx::expand_dims(padding.real, 2), gathered, mx::zeros({}, gathered.dtype()));
    return mx::divide(mx::sum(kept, 1), mx::astype(padding.sizes, gathered.dtype()));
}

}  // namespace gliner2
