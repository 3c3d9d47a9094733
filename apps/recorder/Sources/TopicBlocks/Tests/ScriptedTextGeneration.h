// ScriptedTextGeneration.h: a model for the compactor's tests on the test's own io_context. It
// keeps every request, answers from a script (an empty reply once the script runs out, which no
// group can be read from), fails when told to, and can hold requests until the test releases them,
// to show what else runs while a compaction waits for the model. Replies are built with
// compactionReply() in the form the compaction prompt asks for.
#pragma once

#include <TopicBlocks/PrioritizedTextGeneration.port.h>

#include <asio.hpp>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::topicblocks::testing {

struct ReplyGroup {
    std::string label;
    std::vector<std::string> blockIds;
    std::string anchorId = "none";
    std::string activity = "coding";
    std::string apps = "[Code]";
};

inline std::string compactionReply(const std::vector<ReplyGroup>& groups) {
    std::string reply;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const ReplyGroup& group = groups[i];
        std::string ids;
        for (const std::string& id : group.blockIds) {
            ids += (ids.empty() ? "" : ", ") + id;
        }
        reply += "GROUP " + std::to_string(i + 1) + ":\nlabel: " + group.label +
                 "\nactivity: " + group.activity + "\napps: " + group.apps +
                 "\ntopics: [Parsing]\nanchorId: " + group.anchorId + "\nsummary: Worked on " + group.label +
                 ".\nblockIds: [" + ids + "]\n\n";
    }
    return reply;
}

class ScriptedTextGeneration final : public PrioritizedTextGeneration {
public:
    using Priority = analysis::InferenceQueue::Priority;
    struct Request {
        std::string prompt;
        int maxTokens = 0;
        Priority priority = Priority::low;

        bool shows(const std::string& blockId) const {
            return prompt.find("ID: " + blockId + "\n") != std::string::npos;
        }
    };

    std::vector<Request> requests;
    std::deque<std::string> replies;
    std::optional<std::string> failure;  // thrown as std::runtime_error when set
    bool hold = false;                   // requests wait for releaseOne()
    int inFlight = 0;
    int mostInFlight = 0;

    asio::awaitable<std::string> generate(std::string prompt, int maxTokens, Priority priority) override {
        requests.push_back({std::move(prompt), maxTokens, priority});
        mostInFlight = std::max(mostInFlight, ++inFlight);
        if (hold) {
            asio::steady_timer timer(co_await asio::this_coro::executor,
                                     asio::steady_timer::time_point::max());
            held_.push_back(&timer);
            asio::error_code cancelled;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        }
        --inFlight;
        if (failure) {
            throw std::runtime_error(*failure);
        }
        if (replies.empty()) {
            co_return "";
        }
        std::string reply = std::move(replies.front());
        replies.pop_front();
        co_return reply;
    }

    std::size_t heldCount() const { return held_.size(); }
    void releaseOne() {
        held_.front()->cancel();
        held_.pop_front();
    }

private:
    std::deque<asio::steady_timer*> held_;  // timers in the frames of waiting requests
};

}  // namespace orvalen::topicblocks::testing
