// QueuedTextGeneration.cpp: one request is one queue job; nothing is trimmed or checked here.
#include "QueuedTextGeneration.h"

namespace orvalen::analysis {

asio::awaitable<std::string> QueuedTextGeneration::generate(std::string prompt, int maxTokens) {
    return queue_->generateText(std::move(prompt), maxTokens, priority_);
}

}  // namespace orvalen::analysis
