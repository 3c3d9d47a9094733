// PrioritizedTextGeneration.queue.adapter.h: PrioritizedTextGeneration through the inference
// queue: every request is one "text_infer" job at the request's priority, ordered with the frame
// batches by the queue's rule. An immutable value; any coroutine may use it.
#pragma once

#include <TopicBlocks/PrioritizedTextGeneration.port.h>

namespace orvalen::topicblocks {

class QueuedPrioritizedTextGeneration final : public PrioritizedTextGeneration {
public:
    // `queue` outlives the instance.
    explicit QueuedPrioritizedTextGeneration(analysis::InferenceQueue& queue) : queue_(&queue) {}

    // Throws whatever the queue's generateText() throws, unchanged.
    asio::awaitable<std::string> generate(std::string prompt, int maxTokens,
                                          analysis::InferenceQueue::Priority priority) override;

private:
    analysis::InferenceQueue* queue_;
};

}  // namespace orvalen::topicblocks
