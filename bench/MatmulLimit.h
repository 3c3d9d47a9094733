// MatmulLimit.h: the float32 matrix-product ceiling of this machine, measured in the same run as the
// model benchmarks so that their GFLOP/s read against it: mlx's 2048^3 matmul (which calls the BLAS
// that scripts/setup links libmlx.so to) beside OpenBLAS's own cblas_sgemm on the same sizes, and
// cblas_sgemm on a skinny shape of the model's own. Each reports GFLOP/s and the BLAS thread count in
// force, and checks one entry of its product first.
#pragma once

#include <mlx/mlx.h>

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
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

// Entry [row, col] of a·b for a[i][k] = sin(i + k), b[k][j] = cos(k - j), with `inner` the shared
// size, computed in double.
inline double referenceEntry(int row, int col, int inner = kMatmulSize) {
    double sum = 0.0;
    for (int k = 0; k < inner; ++k) {
        sum += std::sin(row + k) * std::cos(k - col);
    }
    return sum;
}

// a[i][k] = sin(i + k), row-major [rows, cols].
inline std::vector<float> sinMatrix(int rows = kMatmulSize, int cols = kMatmulSize) {
    std::vector<float> values(static_cast<size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i) {
        for (int k = 0; k < cols; ++k) {
            values[static_cast<size_t>(i) * cols + k] = static_cast<float>(std::sin(i + k));
        }
    }
    return values;
}

// b[k][j] = cos(k - j), row-major [rows, cols].
inline std::vector<float> cosMatrix(int rows = kMatmulSize, int cols = kMatmulSize) {
    std::vector<float> values(static_cast<size_t>(rows) * cols);
    for (int k = 0; k < rows; ++k) {
        for (int j = 0; j < cols; ++j) {
            values[static_cast<size_t>(k) * cols + j] = static_cast<float>(std::cos(k - j));
        }
    }
    return values;
}

// One entry of a [?, cols] product against its reference value.
inline bool matchesReference(const float* product, int row = 17, int col = 1029, int cols = kMatmulSize,
                             int inner = kMatmulSize) {
    return std::abs(product[static_cast<size_t>(row) * cols + col] - referenceEntry(row, col, inner)) < 1e-2;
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

// cblas_sgemm of an [m, k] by [k, n] product, timed after one checked run. Returns the rate it
// reached, in FLOP/s (0 when the check failed).
inline double timeSgemm(benchmark::State& state, int m, int n, int k) {
    const std::vector<float> a = sinMatrix(m, k);
    const std::vector<float> b = cosMatrix(k, n);
    std::vector<float> c(static_cast<size_t>(m) * n);
    const auto sgemm = [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a.data(), k, b.data(), n, 0.0f,
                    c.data(), n);
    };
    sgemm();
    if (!matchesReference(c.data(), std::min(17, m - 1), std::min(1029, n - 1), n, k)) {
        state.SkipWithError("cblas_sgemm differs from the reference entry");
        return 0.0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sgemm();
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["GFLOP"] = gigaflopsPerSecond(2.0 * m * n * k);
    reportBlasThreads(state);
    return 2.0 * m * n * k * static_cast<double>(state.iterations()) / seconds;
}

inline void openblasSgemm2048(benchmark::State& state) {
    timeSgemm(state, kMatmulSize, kMatmulSize, kMatmulSize);
}

// cblas_sgemm of an [M, K] by [K, N] product, the benchmark's arguments (M, N, K): the ceiling for
// the skinny products of a short text, whose M is its token count. With many threads it lies far
// below the square product's, since each thread gets only a sliver of so small a product.
inline void openblasSgemmShape(benchmark::State& state) {
    timeSgemm(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
              static_cast<int>(state.range(2)));
}

}  // namespace bench
