// ScoreArrays.h: score arrays for the decoding tests, written as nested lists.
#pragma once

#include <mlx/array.h>
#include <mlx/ops.h>

#include <vector>

namespace decoding_test {

namespace mx = mlx::core;

// [rows, columns] float32; every row as long as the first.
inline mx::array scoreMatrix(const std::vector<std::vector<float>>& rows) {
    std::vector<float> flat;
    for (const std::vector<float>& row : rows) {
        flat.insert(flat.end(), row.begin(), row.end());
    }
    const int columns = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    return mx::array(flat.begin(), {static_cast<int>(rows.size()), columns}, mx::float32);
}

// [instances, fields, start words, widths] float32: tensor[c][f] is the score matrix of field f of
// instance c; every matrix of the same shape.
using ScoreTensor = std::vector<std::vector<std::vector<std::vector<float>>>>;
inline mx::array scoreTensor(const ScoreTensor& instances) {
    std::vector<float> flat;
    for (const auto& fields : instances) {
        for (const auto& matrix : fields) {
            for (const auto& row : matrix) {
                flat.insert(flat.end(), row.begin(), row.end());
            }
        }
    }
    const auto& first = instances.at(0).at(0);
    return mx::array(flat.begin(),
                     {static_cast<int>(instances.size()), static_cast<int>(instances[0].size()),
                      static_cast<int>(first.size()), static_cast<int>(first.at(0).size())},
                     mx::float32);
}

inline mx::array scoreVector(const std::vector<float>& values) {
    return mx::array(values.begin(), {static_cast<int>(values.size())}, mx::float32);
}

// 0, 1, 2, … in row-major order, of the given shape.
inline mx::array countingArray(const mx::Shape& shape) {
    int size = 1;
    for (const int extent : shape) {
        size *= extent;
    }
    return mx::reshape(mx::arange(0.0, static_cast<double>(size), 1.0, mx::float32), shape);
}

}  // namespace decoding_test
