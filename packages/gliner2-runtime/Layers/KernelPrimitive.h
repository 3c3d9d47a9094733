// KernelPrimitive.h: an mlx primitive whose CPU evaluation is one of the runtime's kernels (Kernels/),
// so that a kernel takes part in mlx's lazy graphs like any other operation: it runs on mlx's CPU
// stream, in graph order, once its inputs are computed. Inputs arrive row-contiguous (the operations
// that make these primitives pass them through mx::contiguous, which copies only what is not), and
// the output is allocated before the kernel runs.
#pragma once

#include <mlx/primitives.h>

#include <functional>
#include <vector>

namespace gliner2::layers {

namespace mx = mlx::core;

class KernelPrimitive : public mx::UnaryPrimitive {
public:
    explicit KernelPrimitive(mx::Stream stream) : mx::UnaryPrimitive(stream) {}

    void eval_cpu(const std::vector<mx::array>& inputs, mx::array& output) final;
    // The kernels run on the CPU only; mlx never asks for this on a CPU stream.
    void eval_gpu(const std::vector<mx::array>& inputs, mx::array& output) final;

protected:
    // Called while mlx evaluates the graph; returns the work to queue on the CPU stream. The inputs'
    // and the output's data stay alive until it has run, so it may hold their plain pointers.
    virtual std::function<void()> kernel(const std::vector<mx::array>& inputs, mx::array& output) const = 0;
};

// The CPU stream the kernel primitives are queued on.
mx::Stream kernelStream();

}  // namespace gliner2::layers
