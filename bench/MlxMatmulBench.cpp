// MlxMatmulBench.cpp: does mlx compute its float32 matrix products at OpenBLAS speed? The wheel ships a
// reference BLAS about 70x slower; scripts/setup re-links libmlx.so to OpenBLAS. Both rows run in the
// same process, so the goal (mlx within 1.2x of cblas_sgemm) reads straight off the GFLOP/s column.
#include "MatmulLimit.h"

BENCHMARK(bench::mlxMatmul2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench::openblasSgemm2048)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
