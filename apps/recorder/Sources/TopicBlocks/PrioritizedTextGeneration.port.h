// PrioritizedTextGeneration.port.h: text from the model at a priority chosen per request. The
// compactor asks at `normal` when the inference queue's demand loop offers it spare capacity and at
// `critical` when a caller flushes a range, so one fixed priority per instance (TextGenerationPort)
// does not serve it. Implemented by QueuedPrioritizedTextGeneration (a "text_infer" job of the
// inference queue) and by the tests' scripted generators.
#pragma once

#include <Analysis/InferenceQueue.h>

#include <asio.hpp>

#include <string>

namespace orvalen::topicblocks {

class PrioritizedTextGeneration {
public:
    virtual ~PrioritizedTextGeneration() = default;

    // The model's reply as it came. Throws what the queue or its worker throws.
    virtual asio::awaitable<std::string> generate(std::string prompt, int maxTokens,
                                                  analysis::InferenceQueue::Priority priority) = 0;
};

}  // namespace orvalen::topicblocks
