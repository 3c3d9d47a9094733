// BridgeKernels.h: the C interface of the model bridge's kernel library (libOrvalenBridgeKernels.so,
// staged beside mlx_bridge.py), which the bridge loads with ctypes to run, on the CPU, the steps
// that mlx's CPU back end runs slowly: the vision tower's attention (mlx computes its softmax one
// element at a time) and the one-row products of generation from the model's 4-bit weights (mlx's
// quantized CPU products are about ten times slower than its float32 ones, which read eight times
// the bytes). Arrays are row-major float32 unless a function says otherwise; the caller keeps them
// alive and unchanged for the call. Each call returns 0; 1 for arguments it refuses (nothing is
// written then); 2 when it failed (out of memory; what it wrote is not to be used).
//
// The kernels run on the compute threads of Kernels/ThreadCount.h, one kernel at a time; calls from
// several threads wait for each other.
#pragma once

#include <cstdint>

extern "C" {

// Raised whenever a function's meaning or arguments change: the bridge refuses a library whose
// version is not the one it was written for.
constexpr int kOrvalenBridgeKernelsVersion = 5;
int orvalen_bridge_kernels_version();

// Makes `count` compute threads (at least 1); returns 0. Making them sets OpenBLAS to one thread
// (the entity runtime's kernels want it so): a caller that uses OpenBLAS on several threads sets
// its count again afterwards. Later calls use these threads.
int orvalen_bridge_kernels_set_threads(int count);
int orvalen_bridge_kernels_thread_count();


// out = x · Wᵀ with W 4-bit as mlx quantizes it (QuantizedProduct.h): x [rows, inner], packed
// [features, inner / 8] 32-bit words, scales and biases [features, inner / groupSize] bfloat16
// bits, out [rows, features]. Code 1: a groupSize this kernel does not take.
// Softmax attention of several heads over one sequence (Attention.h): queries [heads, queryLength,
// headDim], keys and values [keyHeads, keyLength, headDim]; causal (non-zero): each query sees the
// keys up to its token, the queries being the last queryLength tokens of the keys' sequence, else
// every key. out [heads, queryLength, headDim].
int orvalen_bridge_attention(const float* queries, const float* keys, const float* values, int heads, int keyHeads,
                             int queryLength, int keyLength, int headDim, float scale, int causal, float* out);

// out[i] = GELU of x[i] in its tanh form (Activation.h), i < count; out may be x.
int orvalen_bridge_gelu_tanh(const float* x, long count, float* out);

// out = W as float32 [features, inner], bitwise mlx's dequantize (in bfloat16) widened; the same
// arguments as orvalen_bridge_quantized_product's. Code 1: a groupSize this kernel does not take.
int orvalen_bridge_dequantize(const std::uint32_t* packed, const std::uint16_t* scales, const std::uint16_t* biases,
                              int features, int inner, int groupSize, float* out);

int orvalen_bridge_quantized_product(const float* x, int rows, const std::uint32_t* packed,
                                     const std::uint16_t* scales, const std::uint16_t* biases, int features,
                                     int inner, int groupSize, float* out);
}
