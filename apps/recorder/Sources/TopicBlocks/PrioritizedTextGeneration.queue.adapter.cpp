// PrioritizedTextGeneration.queue.adapter.cpp: one request is one queue job; nothing is trimmed or
// checked here.
#include <TopicBlocks/PrioritizedTextGeneration.queue.adapter.h>

namespace orvalen::topicblocks {

asio::awaitable<std::string> QueuedPrioritizedTextGeneration::generate(
    std::string prompt, int maxTokens, analysis::InferenceQueue::Priority priority) {
    return queue_->generateText(std::move(prompt), maxTokens, priority);
}

}  // namespace orvalen::topicblocks
