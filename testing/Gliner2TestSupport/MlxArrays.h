// MlxArrays.h: reading mlx arrays back in tests (header only, so suites without mlx never see it).
#pragma once

#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvalen::testing {

// The array's values in row-major order, evaluated and converted to float.
inline std::vector<float> floatValues(const mlx::core::array& array) {
    mlx::core::array converted = mlx::core::astype(mlx::core::flatten(array), mlx::core::float32);
    mlx::core::eval(converted);
    const float* data = converted.data<float>();
    return std::vector<float>(data, data + converted.size());
}

inline std::vector<std::int32_t> intValues(const mlx::core::array& array) {
    mlx::core::array converted = mlx::core::astype(mlx::core::flatten(array), mlx::core::int32);
    mlx::core::eval(converted);
    const std::int32_t* data = converted.data<std::int32_t>();
    return std::vector<std::int32_t>(data, data + converted.size());
}

// Where two arrays of the same shape differ most: the flat index and both values there.
struct LargestDifference {
    std::size_t index = 0;
    float actual = 0.0f;
    float expected = 0.0f;
    double size() const { return std::abs(static_cast<double>(actual) - static_cast<double>(expected)); }
};

// Empty arrays give a difference of 0 at index 0. The shapes must be equal.
inline LargestDifference largestDifference(const mlx::core::array& actual, const mlx::core::array& expected) {
    const std::vector<float> a = floatValues(actual);
    const std::vector<float> b = floatValues(expected);
    LargestDifference largest;
    for (std::size_t index = 0; index < a.size() && index < b.size(); ++index) {
        const LargestDifference here{index, a[index], b[index]};
        if (index == 0 || here.size() > largest.size()) {
            largest = here;
        }
    }
    return largest;
}

// The largest absolute element-wise difference; infinity when the shapes differ.
inline double maxAbsDifference(const mlx::core::array& actual, const mlx::core::array& expected) {
    if (actual.shape() != expected.shape()) {
        return INFINITY;
    }
    const std::vector<float> a = floatValues(actual);
    const std::vector<float> b = floatValues(expected);
    double worst = 0.0;
    for (std::size_t index = 0; index < a.size(); ++index) {
        worst = std::max(worst, static_cast<double>(std::abs(a[index] - b[index])));
    }
    return worst;
}

}  // namespace orvalen::testing
