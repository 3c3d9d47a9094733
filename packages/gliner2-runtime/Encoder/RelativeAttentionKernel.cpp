#include "RelativeAttentionKernel.h"

#include <Kernels/RelativeAttention.h>
#include <Layers/KernelOps.h>
#include <Layers/KernelPrimitive.h>

#include <mlx/ops.h>

#include <memory>

namespace gliner2::encoder {

namespace {

class RelativeAttentionPrimitive final : public layers::KernelPrimitive {
public:
    struct Layout {
        int heads;
        float scale;
        bool positionKeys;     // inputs: projections, [positionKeys], [positionQueries], the two indices,
        bool positionQueries;  // [mask]
        bool mask;
    };

    explicit RelativeAttentionPrimitive(Layout layout)
        : KernelPrimitive(layers::kernelStream()), layout_(layout) {}

    const char* name() const override { return "GLiNER2RelativeAttentionKernel"; }

protected:
    std::function<void()> kernel(const std::vector<mx::array>& inputs, mx::array& output) const override {
        std::size_t next = 0;
        const mx::array& projections = inputs[next++];
        const float* positionKeys = layout_.positionKeys ? inputs[next++].data<float>() : nullptr;
        const float* positionQueries = layout_.positionQueries ? inputs[next++].data<float>() : nullptr;
        const mx::array& contentToPosition = inputs[next++];
        const mx::array& positionToContent = inputs[next++];
        const float* mask = layout_.mask ? inputs[next++].data<float>() : nullptr;
        const int hidden = projections.shape(2) / 3;
        const int tableRows = layout_.positionKeys || layout_.positionQueries ? inputs[1].shape(0) : 0;
        const kernels::RelativeAttentionInput input{projections.shape(0),
                                                    projections.shape(1),
                                                    layout_.heads,
                                                    hidden / layout_.heads,
                                                    projections.data<float>(),
                                                    positionKeys,
                                                    positionQueries,
                                                    tableRows,
                                                    contentToPosition.data<std::int32_t>(),
                                                    positionToContent.data<std::int32_t>(),
                                                    mask,
                                                    layout_.scale};
        return [input, out = output.data<float>()] { kernels::relativeAttention(input, out); };
    }

private:
    Layout layout_;
};

}  // namespace

mx::array relativeAttentionKernel(const RelativeAttentionOperands& operands) {
    const mx::array& projections = operands.projections;
    const int batch = projections.shape(0);
    const int length = projections.shape(1);
    std::vector<mx::array> inputs{layers::kernelOperand(projections)};
    if (operands.positionKeys) {
        inputs.push_back(layers::kernelOperand(*operands.positionKeys));
    }
    if (operands.positionQueries) {
        inputs.push_back(layers::kernelOperand(*operands.positionQueries));
    }
    inputs.push_back(mx::contiguous(mx::astype(operands.index.contentToPosition, mx::int32)));
    inputs.push_back(mx::contiguous(mx::astype(operands.index.positionToContent, mx::int32)));
    if (operands.additiveMask) {
        inputs.push_back(layers::kernelOperand(mx::reshape(*operands.additiveMask, {batch, length})));
    }
    const RelativeAttentionPrimitive::Layout layout{
        operands.heads, operands.scale, operands.positionKeys.has_value(),
        operands.positionQueries.has_value(), operands.additiveMask.has_value()};
    return layers::inTypeOf(
        mx::array({batch, length, projections.shape(2) / 3}, mx::float32,
                  std::make_shared<RelativeAttentionPrimitive>(layout), std::move(inputs)),
        projections);
}

}  // namespace gliner2::encoder
