// KernelPaths.h: which code path each of the library's kernels takes, chosen while the process runs
// from the instructions the processor reports, never from how the library was compiled: the library
// is built for every x86-64 processor, and each path's functions carry their own target attribute
// (the ORVALEN_TARGET_* below), so that no instruction beyond the baseline runs before a kernel has
// been sent down the path that uses it. AVX2 with FMA is the floor (Kernels/InstructionSet.h: every
// x86-64 processor of the last decade); the portable path is for the rest and for tests.
//
// Until choosePaths() (PathCheck.h) runs, every kernel takes avx2 where the processor has it, else
// portable. The bridge chooses once, when it loads the library; tests pin paths (PinnedPath).
#pragma once

#include <optional>
#include <span>
#include <string_view>

// The instructions of each path, for the functions that run them. AVX-512's own code asks for F, BW,
// DQ and VL together: every processor with AVX-512 since Skylake has all four.
#define ORVALEN_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define ORVALEN_TARGET_AVX_VNNI __attribute__((target("avx2,fma,avxvnni")))
#define ORVALEN_TARGET_AVX512 __attribute__((target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl")))
#define ORVALEN_TARGET_AVX512_VNNI \
    __attribute__((target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni")))
#define ORVALEN_TARGET_AVX512_BF16 \
    __attribute__((target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl,avx512bf16")))

namespace orvalen::bridge_kernels {

enum class Path {
    portable,    // plain C++
    avx2,        // AVX2 and FMA, 256-bit
    avxVnni,     // AVX2 with the 256-bit int8 dot products of AVX-VNNI (recent laptop and desktop processors)
    avx512,      // AVX-512 F, BW, DQ and VL, 512-bit
    avx512Vnni,  // AVX-512 with its int8 dot products (AVX512_VNNI)
    avx512Bf16,  // AVX-512 with its bfloat16 dot products (AVX512_BF16)
};

enum class Kernel {
    int8Product,      // the language model's 4-bit products on int8 activations (Int8Product.h)
    floatProduct,     // the vision tower's linear layers (FloatProduct.h)
    attention,        // the language model's softmax attention (Attention.h)
    visionAttention,  // the vision tower's softmax attention (Attention.h, AttentionInput::kernel)
    gatedDelta,       // the linear-attention layers' recurrence (GatedDelta.h)
};

constexpr Kernel kKernels[] = {Kernel::int8Product, Kernel::floatProduct, Kernel::attention,
                               Kernel::visionAttention, Kernel::gatedDelta};

// "avx512-vnni", "vision products", …: the names the log and ORVALEN_BRIDGE_TEST_KERNEL_PATHS use.
const char* nameOf(Path path);
const char* nameOf(Kernel kernel);
std::optional<Path> pathNamed(std::string_view name);

// Whether this processor, and the system that saves its registers, runs the path's instructions.
bool processorRuns(Path path);

// The paths a kernel has, widest first; the last is portable.
std::span<const Path> pathsOf(Kernel kernel);

// The path the kernel takes now.
Path pathOf(Kernel kernel);

// Sends the kernel down `path` from now on; the path must be one of its own that the processor runs.
void setPath(Kernel kernel, Path path);

// Pins a kernel's path for the object's life (tests): a path the processor does not run, or that the
// kernel lacks, leaves the kernel where it was (taking() says which it takes).
class PinnedPath {
public:
    PinnedPath(Kernel kernel, Path path);
    ~PinnedPath();
    PinnedPath(const PinnedPath&) = delete;
    PinnedPath& operator=(const PinnedPath&) = delete;

    bool taking() const { return pathOf(kernel_) == wanted_; }

private:
    Kernel kernel_;
    Path wanted_;
    Path previous_;
};

}  // namespace orvalen::bridge_kernels
