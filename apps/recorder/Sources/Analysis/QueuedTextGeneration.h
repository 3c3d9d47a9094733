// QueuedTextGeneration.h: TextGenerationPort through the inference queue. Every request becomes a
// "text_infer" job at the priority fixed when the instance is made (critical for a question the
// user asks, normal for the background onboarding probe), so text generation never runs beside a
// frame batch and is ordered with it by the queue's rule. An immutable value: copies share the
// queue, and any coroutine may use one.
#pragma once

#include <Analysis/InferenceQueue.h>
#include <Analysis/TextGeneration.port.h>

namespace orvalen::analysis {

class QueuedTextGeneration final : public TextGenerationPort {
public:
    // `queue` outlives the instance.
    QueuedTextGeneration(InferenceQueue& queue, InferenceQueue::Priority priority)
        : queue_(&queue), priority_(priority) {}

    // Throws whatever the queue's generateText() throws, unchanged.
    asio::awaitable<std::string> generate(std::string prompt, int maxTokens) override;

    InferenceQueue& queue() const { return *queue_; }
    InferenceQueue::Priority priority() const { return priority_; }

private:
    InferenceQueue* queue_;
    InferenceQueue::Priority priority_;
};

}  // namespace orvalen::analysis
