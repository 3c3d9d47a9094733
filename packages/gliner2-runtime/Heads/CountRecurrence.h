// CountRecurrence.h: the steps both count heads share. For n instance numbers 0 … n − 1, every field
// gets the same input at step k, the learned embedding of k, and the GRU runs along the instance
// numbers starting from the field vectors themselves (the fields are the GRU's batch).
#pragma once

#include <Heads/GRU.h>
#include <Layers/Embedding.h>

namespace gliner2::heads {

// min(maxCount, count): how many instances a count head returns, 0 when count ≤ 0.
int instanceCount(int count, int maxCount);

// fields [M, D], instances ≥ 1 (at most the embedding's rows) → the GRU's states [instances, M, D].
mx::array recurOverInstances(const layers::Embedding& posEmbedding, const GRU& gru, const mx::array& fields,
                             int instances);

}  // namespace gliner2::heads
