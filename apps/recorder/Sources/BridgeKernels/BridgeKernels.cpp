#include "BridgeKernels.h"

#include <BridgeKernels/Activation.h>
#include <BridgeKernels/Attention.h>
#include <BridgeKernels/QuantizedProduct.h>
#include <Kernels/ThreadCount.h>

#define ORVALEN_BRIDGE_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int kRefused = 1;
constexpr int kFailed = 2;  // the kernel threw (out of memory): nothing may cross into C

template <typename Body>
int guarded(const Body& body) {
    try {
        return body();
    } catch (...) {
        return kFailed;
    }
}

}  // namespace

extern "C" {

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_kernels_version() { return kOrvalenBridgeKernelsVersion; }

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_kernels_set_threads(int count) {
    return guarded([&] {
        gliner2::kernels::setThreadCount(count);
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_kernels_thread_count() {
    return guarded([] { return gliner2::kernels::threadCount(); });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_attention(const float* queries, const float* keys, const float* values,
                                                   int heads, int keyHeads, int queryLength, int keyLength,
                                                   int headDim, float scale, int causal, float* out) {
    const orvalen::bridge_kernels::AttentionInput input{queries,   keys,    values, heads,      keyHeads, queryLength,
                                                        keyLength, headDim, scale,  causal != 0};
    if (!orvalen::bridge_kernels::isSupported(input)) {
        return kRefused;
    }
    return guarded([&] {
        orvalen::bridge_kernels::attention(input, out);
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_gelu_tanh(const float* x, long count, float* out) {
    if (count < 0) {
        return kRefused;
    }
    return guarded([&] {
        orvalen::bridge_kernels::geluTanh(x, static_cast<std::size_t>(count), out);
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_dequantize(const std::uint32_t* packed, const std::uint16_t* scales,
                                                    const std::uint16_t* biases, int features, int inner,
                                                    int groupSize, float* out) {
    const orvalen::bridge_kernels::QuantizedMatrix weights{packed, scales, biases, features, inner, groupSize};
    if (!orvalen::bridge_kernels::isSupported(weights)) {
        return kRefused;
    }
    return guarded([&] {
        orvalen::bridge_kernels::dequantize(weights, out);
        return 0;
    });
}

ORVALEN_BRIDGE_EXPORT int orvalen_bridge_quantized_product(const float* x, int rows, const std::uint32_t* packed,
                                                           const std::uint16_t* scales,
                                                           const std::uint16_t* biases, int features, int inner,
                                                           int groupSize, float* out) {
    const orvalen::bridge_kernels::QuantizedMatrix weights{packed, scales, biases, features, inner, groupSize};
    if (rows < 0 || !orvalen::bridge_kernels::isSupported(weights)) {
        return kRefused;
    }
    return guarded([&] {
        orvalen::bridge_kernels::multiplyQuantized(x, rows, weights, out);
        return 0;
    });
}
}
