// MatmulLimit.h: the float32 matrix-product ceiling of this machine, measured in the same run as the
// model benchmarks so that their GFLOP/s read against it: mlx's 2048^3 matmul (which calls the BLAS
// that scripts/setup links libmlx.so to) beside OpenBLAS's own cblas_sgemm on the same sizes. Both
// report GFLOP/s and the BLAS thread count in force; each checks one entry of its product first.
#pragma once

#include <mlx/mlx.h>

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <vector>

namespace bench {

namespace mx = mlx::core;

inline constexpr int kMatmulSize = 2048;

// A rate counter: `flops` per iteration, shown as GFLOP=<n>/s.
inline benchmark::Counter gigaflopsPerSecond(double flops) {
    return benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

inline void reportBlasThreads(benchmark::State& state) {
    state.counters["blas_threads"] = openblas_get_num_threads();
}

// Entry [row, col] of a·b for a[i][k] = sin(i + k), b[k][j] = cos(k - j), computed in double.
inline double referenceEntry(int row, int col) {
    double sum = 0.0;
    for (int k = 0; k < kMatmulSize; ++k) {
        sum += std::sin(row + k) * std::cos(k - col);
    }
    return sum;
}

inline std::vector<float> sinMatrix() {
    std::vector<float> values(static_cast<size_t>(kMatmulSize) * kMatmulSize);
    for (int i = 0; i < kMatmulSize; ++i) {
        for (int k = 0; k < kMatmulSize; ++k) {
            values[static_cast<size_t>(i) * kMatmulSize + k] = static_cast<float>(std::sin(i + k));
        }
    }
    return values;
}

inline std::vector<float> cosMatrix() {
    std::vector<float> values(static_cast<size_t>(kMatmulSize) * kMatmulSize);
    for (int k = 0; k < kMatmulSize; ++k) {
        for (int j = 0; j < kMatmulSize; ++j) {
            values[static_cast<size_t>(k) * kMatmulSize + j] = static_cast<float>(std::cos(k - j));
        }
    }
    return values;
}

inline bool matchesReference(const float* product) {
    const int row = 17;
    const int col = 1029;
    return std::abs(product[static_cast<size_t>(row) * kMatmulSize + col] - referenceEntry(row, col)) < 1e-2;
}

inline void mlxMatmul2048(benchmark::State& state) {
    const std::vector<float> a = sinMatrix();
    const std::vector<float> b = cosMatrix();
    const mx::Shape shape{kMatmulSize, kMatmulSize};
    const mx::array left(a.begin(), shape, mx::float32);
    const mx::array right(b.begin(), shape, mx::float32);
    mx::array product = mx::matmul(left, right);
    mx::eval(product);
    if (!matchesReference(product.data<float>())) {
        state.SkipWithError("mlx matmul differs from the reference entry");
        return;
    }
    for (auto _ : state) {
        mx::array timed = mx::matmul(left, right);
        mx::eval(timed);
    }
    state.counters["GFLOP"] = gigaflopsPerSecond(2.0 * kMatmulSize * kMatmulSize * kMatmulSize);
    reportBlasThreads(state);
}

inline void openblasSgemm2048(benchmark::State& state) {
    const std::vector<float> a = sinMatrix();
    const std::vector<float> b = cosMatrix();
    std::vector<float> c(a.size());
    const auto sgemm = [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kMatmulSize, kMatmulSize, kMatmulSize, 1.0f,
                    a.data(), kMatmulSize, b.data(), kMatmulSize, 0.0f, c.data(), kMatmulSize);
    };
    sgemm();
    if (!matchesReference(c.data())) {
        state.SkipWithError("cblas_sgemm differs from the reference entry");
        return;
    }
    for (auto _ : state) {
        sgemm();
        benchmark::ClobberMemory();
    }
    state.counters["GFLOP"] = gigaflopsPerSecond(2.0 * kMatmulSize * kMatmulSize * kMatmulSize);
    reportBlasThreads(state);
}

}  // namespace bench
