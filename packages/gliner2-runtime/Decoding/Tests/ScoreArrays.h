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
