// BridgeKernels.h: the C interface of the model bridge's kernel library (libOrvalenBridgeKernels.so,
// staged beside mlx_bridge.py), which the bridge loads with ctypes (cpu_kernels.py) to run the model's
// forward passes on the CPU: the vision tower from its first block to the patch merger
// (VisionTower.h) and the language model's decoder layers (TextModel.h), whose 4-bit layers stay as
// shipped and multiply int8 activations (Int8Product.h). mlx's CPU back end runs these one operation
// at a time, element-wise steps one value at a time, and 4-bit products ten times slower than float32
// ones. Arrays are row-major float32 unless a function says otherwise; the caller keeps them alive and
// unchanged for the call. Each call returns 0; 1 for arguments it refuses (nothing is written then);
// 2 when it failed (out of memory; what it wrote is not to be used).
//
// The kernels run on the compute threads of Kernels/ThreadCount.h, one kernel at a time; calls from
// several threads wait for each other. Threads out of work spin for some tens of microseconds, then sleep.
#pragma once

#include <cstdint>

extern "C" {

// Raised whenever a function's meaning or arguments change: the bridge refuses a library whose
// version is not the one it was written for.
constexpr int kOrvalenBridgeKernelsVersion = 7;
int orvalen_bridge_kernels_version();

// Chooses each kernel's code path (KernelPaths.h, PathCheck.h): the widest the processor runs among
// `allowed` (path names separated by commas, such as "avx2" or "avx2,avx-vnni"; NULL or empty: every
// path), each wide one checked against avx2 on small products and refused when it differs beyond its
// tolerance times toleranceScale (1 as shipped). Writes one line per kernel saying which path it
// takes, and which it refused and why, into report (at most size bytes with the closing NUL; cut
// short when longer). Returns 0; 1 when `allowed` names an unknown path (nothing chosen). Until it
// is called every kernel takes avx2 (portable on a processor without it).
int orvalen_bridge_kernels_choose_paths(const char* allowed, double toleranceScale, char* report, int size);

// Makes `count` compute threads (at least 1); returns 0. Making them sets OpenBLAS to one thread
// (the entity runtime's kernels want it so): a caller that uses OpenBLAS on several threads sets
// its count again afterwards. Later calls use these threads.
int orvalen_bridge_kernels_set_threads(int count);
int orvalen_bridge_kernels_thread_count();

// *out = log Σ e^x[i] over count ≥ 1 values (Activation.h): a generated token's logits' normaliser.
int orvalen_bridge_log_sum_exp(const float* x, int count, float* out);

// A 4-bit matrix as mlx stores it (Int8Product.h's QuantizedMatrix: packed [features, inner / 8]
// 32-bit words, scales and biases [features, inner / groupSize] bfloat16 bits) repacked for the int8
// product, its activations rounded in `parts` int8 parts (1 or 2), or NULL when it cannot be (a group
// size that is not a multiple of 32 or does not divide inner, another number of parts) or memory ran
// out. Freed with orvalen_bridge_packed_matrix_free.
void* orvalen_bridge_packed_matrix_new(const std::uint32_t* packed, const std::uint16_t* scales,
                                       const std::uint16_t* biases, int features, int inner, int groupSize,
                                       int parts);
void orvalen_bridge_packed_matrix_free(void* matrix);

// out [rows, features] = x [rows, inner] · Wᵀ, x rounded to int8 in the weights' groups.
int orvalen_bridge_packed_product(const void* matrix, const float* x, int rows, float* out);

// out [count, inner] = the matrix's rows `rows` [count] as mlx's dequantize gives them (bfloat16),
// widened to float32: a 4-bit embedding's lookup. 1 (nothing written) for a row outside the matrix.
int orvalen_bridge_packed_matrix_rows(const void* matrix, const int* rows, int count, float* out);

// One linear-attention decoder layer of the language model (TextModel.h). The float arrays are
// copied; the packed matrices are taken over (their handles belong to the model afterwards, also
// when the layer is refused). conv is [channels, convKernel], as mlx stores a depthwise kernel.
struct OrvalenLinearAttentionLayer {
    const float* inputNorm;
    const float* postNorm;
    void* qkv;
    void* z;
    void* b;
    void* a;
    void* out;
    void* gate;
    void* up;
    void* down;
    const float* conv;
    int convKernel;
    const float* aLog;
    const float* dtBias;
    const float* headNorm;
    int keyHeads;
    int valueHeads;
    int keyDim;
    int valueDim;
};

// One softmax-attention decoder layer, taken as OrvalenLinearAttentionLayer is.
struct OrvalenAttentionLayer {
    const float* inputNorm;
    const float* postNorm;
    void* q;
    void* k;
    void* v;
    void* o;
    void* gate;
    void* up;
    void* down;
    const float* qNorm;
    const float* kNorm;
    int heads;
    int keyHeads;
    int headDim;
};

// A language model of `hidden` wide layers, added in order; finalNorm [hidden] is copied. NULL when
// memory ran out. Freed with orvalen_bridge_text_model_free.
void* orvalen_bridge_text_model_new(int hidden, float eps, const float* finalNorm);
int orvalen_bridge_text_model_add_linear_attention(void* model, const OrvalenLinearAttentionLayer* layer);
int orvalen_bridge_text_model_add_attention(void* model, const OrvalenAttentionLayer* layer);
// 1 when every layer's sizes fit together (forward takes the model), else 0.
int orvalen_bridge_text_model_is_complete(const void* model);
void orvalen_bridge_text_model_free(void* model);

// What the model remembers of one sequence (TextModel.h's TextState), for a complete model; NULL
// when it is not complete or memory ran out. Freed with orvalen_bridge_text_state_free before its
// model.
void* orvalen_bridge_text_state_new(const void* model);
void orvalen_bridge_text_state_free(void* state);

// out [tokens, hidden] = the model's final hidden states for x [tokens, hidden], the next tokens of
// the state's sequence, with their rotary angles' cos and sin [tokens, rotaryDim]; out may be x.
int orvalen_bridge_text_forward(const void* model, void* state, const float* x, int tokens, const float* cos,
                                const float* sin, int rotaryDim, float* out);

// A weight matrix of the vision tower as the caller holds it: float32 values, or (bfloat16 = 1) the
// bits of bfloat16 values, as the model ships them.
struct OrvalenWeight {
    const void* values;
    int bfloat16;
};

// The vision tower from its patch embedding to the patch merger (VisionTower.h). The weights of its
// linear layers are copied (repacked) by this call and by each block's: the caller may free them
// afterwards. The norms and biases (float32) are read where they lie: the caller keeps those alive and
// unchanged while the tower exists. patchWeight is [hidden, patchValues], the values of a patch in the
// order the processor gives them. NULL when memory ran out. Freed with orvalen_bridge_vision_tower_free.
void* orvalen_bridge_vision_tower_new(int hidden, int heads, float eps, int mergeSize,
                                      OrvalenWeight patchWeight, const float* patchBias, int patchValues,
                                      const float* mergerNormScale, const float* mergerNormShift,
                                      OrvalenWeight mergerFc1Weight, const float* mergerFc1Bias,
                                      int mergerFc1Out, OrvalenWeight mergerFc2Weight,
                                      const float* mergerFc2Bias, int mergerFc2Out);

// One block of the tower, added in order; fc1 is [fc1Out, hidden] and fc2 [hidden, fc1Out].
struct OrvalenVisionBlock {
    const float* norm1Scale;
    const float* norm1Shift;
    OrvalenWeight qkvWeight;
    const float* qkvBias;
    OrvalenWeight projWeight;
    const float* projBias;
    const float* norm2Scale;
    const float* norm2Shift;
    OrvalenWeight fc1Weight;
    const float* fc1Bias;
    int fc1Out;
    OrvalenWeight fc2Weight;
    const float* fc2Bias;
};
int orvalen_bridge_vision_tower_add_block(void* tower, const OrvalenVisionBlock* block);
// 1 when the tower's sizes fit together, else 0.
int orvalen_bridge_vision_tower_is_complete(const void* tower);
void orvalen_bridge_vision_tower_free(void* tower);

// out [patches / mergeSize, mergerFc2Out] for the patches' values pixels [patches, patchValues], their
// position embeddings [patches, hidden] (NULL: none), the rotary angles' cos and sin
// [patches, hidden / heads] and the patch counts of the `images` images.
int orvalen_bridge_vision_forward(const void* tower, const float* pixels, const float* positions, int patches,
                                  const float* cos, const float* sin, const int* imagePatches, int images,
                                  float* out);
}
