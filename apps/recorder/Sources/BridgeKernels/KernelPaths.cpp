#include "KernelPaths.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace orvalen::bridge_kernels {

namespace {

constexpr Path kInt8Paths[] = {Path::avx512Vnni, Path::avxVnni, Path::avx2, Path::portable};
constexpr Path kFloatPaths[] = {Path::avx512Bf16, Path::avx512, Path::avx2, Path::portable};
constexpr Path kAttentionPaths[] = {Path::avx512, Path::avx2, Path::portable};
constexpr Path kVisionAttentionPaths[] = {Path::avx512Bf16, Path::avx512, Path::avx2, Path::portable};
constexpr Path kGatedDeltaPaths[] = {Path::avx512, Path::avx2, Path::portable};

constexpr std::size_t kKernelCount = std::size(kKernels);

// What the processor has, read once. __builtin_cpu_supports reports AVX-512 only where the system
// saves the 512-bit registers too (XCR0), so a feature it names can be used.
struct Features {
    bool avx2 = false;
    bool avxVnni = false;
    bool avx512 = false;
    bool avx512Vnni = false;
    bool avx512Bf16 = false;
};

Features readFeatures() {
    __builtin_cpu_init();
    Features features;
    features.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    features.avxVnni = features.avx2 && __builtin_cpu_supports("avxvnni");
    features.avx512 = features.avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vl");
    features.avx512Vnni = features.avx512 && __builtin_cpu_supports("avx512vnni");
    features.avx512Bf16 = features.avx512 && __builtin_cpu_supports("avx512bf16");
    return features;
}

const Features& features() {
    static const Features read = readFeatures();
    return read;
}

Path floorPath() {
    return features().avx2 ? Path::avx2 : Path::portable;
}

// The path each kernel takes, by its place in kKernels.
struct PathsInForce {
    PathsInForce() {
        for (auto& path : paths) {
            path.store(floorPath(), std::memory_order_relaxed);
        }
    }
    std::array<std::atomic<Path>, kKernelCount> paths;
};

std::atomic<Path>& slotOf(Kernel kernel) {
    static PathsInForce inForce;
    return inForce.paths[static_cast<std::size_t>(kernel)];
}

bool hasPath(Kernel kernel, Path path) {
    const auto paths = pathsOf(kernel);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

const char* nameOf(Path path) {
    switch (path) {
        case Path::portable:
            return "portable";
        case Path::avx2:
            return "avx2";
        case Path::avxVnni:
            return "avx-vnni";
        case Path::avx512:
            return "avx512";
        case Path::avx512Vnni:
            return "avx512-vnni";
        case Path::avx512Bf16:
            return "avx512-bf16";
    }
    return "unknown";
}

const char* nameOf(Kernel kernel) {
    switch (kernel) {
        case Kernel::int8Product:
            return "int8 products";
        case Kernel::floatProduct:
            return "vision products";
        case Kernel::attention:
            return "attention";
        case Kernel::visionAttention:
            return "vision attention";
        case Kernel::gatedDelta:
            return "gated delta rule";
    }
    return "unknown";
}

std::optional<Path> pathNamed(std::string_view name) {
    for (const Path path :
         {Path::portable, Path::avx2, Path::avxVnni, Path::avx512, Path::avx512Vnni, Path::avx512Bf16}) {
        if (name == nameOf(path)) {
            return path;
        }
    }
    return std::nullopt;
}

bool processorRuns(Path path) {
    switch (path) {
        case Path::portable:
            return true;
        case Path::avx2:
            return features().avx2;
        case Path::avxVnni:
            return features().avxVnni;
        case Path::avx512:
            return features().avx512;
        case Path::avx512Vnni:
            return features().avx512Vnni;
        case Path::avx512Bf16:
            return features().avx512Bf16;
    }
    return false;
}

std::span<const Path> pathsOf(Kernel kernel) {
    switch (kernel) {
        case Kernel::int8Product:
            return kInt8Paths;
        case Kernel::floatProduct:
            return kFloatPaths;
        case Kernel::attention:
            return kAttentionPaths;
        case Kernel::visionAttention:
            return kVisionAttentionPaths;
        case Kernel::gatedDelta:
            return kGatedDeltaPaths;
    }
    return {};
}

Path pathOf(Kernel kernel) {
    return slotOf(kernel).load(std::memory_order_relaxed);
}

void setPath(Kernel kernel, Path path) {
    if (hasPath(kernel, path) && processorRuns(path)) {
        slotOf(kernel).store(path, std::memory_order_relaxed);
    }
}

PinnedPath::PinnedPath(Kernel kernel, Path path) : kernel_(kernel), wanted_(path), previous_(pathOf(kernel)) {
    setPath(kernel, path);
}

PinnedPath::~PinnedPath() {
    slotOf(kernel_).store(previous_, std::memory_order_relaxed);
}

}  // namespace orvalen::bridge_kernels
