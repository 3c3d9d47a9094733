// TextGeneration.port.h: how components outside the frame pipeline get text from the model. A
// prompt and a token limit go in, the model's text comes back as it came from the bridge; trimming
// or checking the answer is the caller's. The one implementation is QueuedTextGeneration, which
// runs every request as a job of the inference queue.
#pragma once

#include <asio.hpp>

#include <string>

namespace orvalen::analysis {

class TextGenerationPort {
public:
    virtual ~TextGenerationPort() = default;

    // Throws what the model worker or the queue throws (an InferenceWorkerError, or a
    // cancellation error when the caller is cancelled before its job starts).
    virtual asio::awaitable<std::string> generate(std::string prompt, int maxTokens) = 0;
};

}  // namespace orvalen::analysis
