// CountLSTM.h: the earlier count head, kept with CountLSTMv2's interface; the extractor does not
// build it. The same recurrence over instance numbers (CountRecurrence.h), then the GRU's states and
// the field vectors are joined (states first) and projected back to width D by an MLP:
//   projector: Linear 2D→4D, ReLU, Linear 4D→D
// Weight names under P: as CountLSTMv2 for posEmbedding and gru, then P.projector.0 and P.projector.2
// .weight / .bias.
#pragma once

#include <Heads/GRU.h>
#include <Layers/Embedding.h>
#include <Layers/Sequential.h>

#include <memory>

namespace gliner2::heads {

class CountLSTM final : public layers::Module {
public:
    CountLSTM(int hiddenSize, int maxCount);

    // As CountLSTMv2: [min(maxCount, goldCountVal), M, D], zeros [0, M, D] for a count ≤ 0.
    mx::array operator()(const mx::array& fields, int goldCountVal) const;

    // Replaces what is present; prints nothing, never fails.
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    int hiddenSize() const { return hiddenSize_; }
    int maxCount() const { return maxCount_; }
    layers::Sequential& projector() { return *projector_; }

    layers::Embedding posEmbedding;
    GRU gru;

private:
    int hiddenSize_;
    int maxCount_;
    std::unique_ptr<layers::Sequential> projector_;
};

}  // namespace gliner2::heads
