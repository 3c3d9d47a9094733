// PathCheck.h: the choice of each kernel's path (KernelPaths.h) when the bridge loads the library.
// A path may first run on a person's computer, on a processor nobody tested it on, so each wide one
// proves itself where it runs: before a kernel takes it, it computes small products (shapes that
// reach every edge of its tiles) on that path and on avx2, and a path whose results differ from
// avx2's beyond the kernel's tolerance is refused, with the next narrower one tried in its place.
//
// Tolerances, as a fraction of the magnitude of each result (the sum of its terms' magnitudes,
// Σ |x_k · w_k|, for the products; the largest value that attention averages):
//   int8 products     every path computes the same integers and float operations: 1e-6 (in practice
//                     bitwise equal)
//   vision products   avx512 sums in avx2's order: 1e-6 (bitwise equal); avx512-bf16 rounds the
//                     activations to bfloat16, 2^-8 (3.9e-3) of each term at most: 4e-3
//   attention, gated delta rule   float32 sums in another order and exp from its polynomial: 1e-5
//   vision attention  avx512 as attention; avx512-bf16 rounds both factors of every term of its two
//                     products (queries and keys, softmax weights and values) to bfloat16, 2^-7
//                     (7.8e-3) of each term at most: 8e-3 of a magnitude that carries the scores'
//                     share through the softmax, (1 + 2 · max_j scale · Σ_c |q_c · k_jc|) · Σ_j p_j |v_j|
// A refused path is never taken while the process runs; the choice is made once, by the bridge.
#pragma once

#include <BridgeKernels/Attention.h>
#include <BridgeKernels/KernelPaths.h>

#include <span>
#include <string>
#include <vector>

namespace orvalen::bridge_kernels {

// How far a path's results came from avx2's on the check's products.
struct Deviation {
    double largest = 0.0;  // the largest difference, as a fraction of its result's magnitude
    double allowed = 0.0;  // the kernel's tolerance on that path
};

struct PathChoice {
    Kernel kernel;
    Path path;                         // the path the kernel takes
    Deviation deviation;               // of that path from avx2 (zero for avx2 and portable: not checked)
    std::vector<std::string> refused;  // why each wider path the processor runs was not taken, widest first
};

// The magnitude of each of attention's outputs that the bfloat16 products' tolerance is a fraction of:
// every factor rounded to 8 significant bits moves each term of both products by at most 2^-7 of
// itself; a score's error, at most 2^-7 of A_j = scale · Σ_c |q_c · k_jc|, moves each softmax weight
// by a factor of at most about 1 + 2 · 2^-7 · max_j A_j. So an output moves by at most 2^-7 of
// (1 + 2 · max_j A_j) · Σ_j p_j |v_j| (to first order): that, in double precision, for each output.
// The input's keyHeadStride must be set.
std::vector<double> bfloat16AttentionMagnitudes(const AttentionInput& input);

// Checks `path` of `kernel` against avx2 on the check's products; both must be paths the processor
// runs.
Deviation deviationFromAvx2(Kernel kernel, Path path);

// Chooses and sets (setPath) every kernel's path: the widest that the processor runs, that `allowed`
// names (empty: every path; portable is always allowed) and whose deviation from avx2 is within its
// tolerance times toleranceScale (1 as shipped; 0 takes only results bitwise equal to avx2's). avx2
// and portable are taken unchecked.
std::vector<PathChoice> choosePaths(std::span<const Path> allowed, double toleranceScale = 1.0);

// The choice in one line for the log: "int8 products: avx512-vnni (checked against avx2 on small
// products: deviation 0, allowed 1e-06)", or "… avx2 (avx512-vnni refused: deviation …, beyond the
// allowed …)". Deviations are fractions of a result's magnitude.
std::string describe(const PathChoice& choice);

}  // namespace orvalen::bridge_kernels
