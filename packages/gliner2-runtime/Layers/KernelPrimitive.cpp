#include "KernelPrimitive.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>

#include <stdexcept>
#include <string>

namespace gliner2::layers {

void KernelPrimitive::eval_cpu(const std::vector<mx::array>& inputs, mx::array& output) {
    output.set_data(mx::allocator::malloc(output.nbytes()));
    mx::cpu::CommandEncoder& encoder = mx::cpu::get_command_encoder(stream());
    for (const mx::array& input : inputs) {
        encoder.set_input_array(input);
    }
    encoder.set_output_array(output);
    encoder.dispatch(kernel(inputs, output));
}

void KernelPrimitive::eval_gpu(const std::vector<mx::array>&, mx::array&) {
    throw std::logic_error(std::string(name()) + " runs on the CPU only");
}

mx::Stream kernelStream() {
    return mx::default_stream(mx::Device::cpu);
}

}  // namespace gliner2::layers
