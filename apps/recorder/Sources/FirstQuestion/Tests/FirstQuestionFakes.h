// FirstQuestionFakes.h: the ports the first-question answer consumes, as the tests of this
// folder drive them: a timeline of given observations and a model with a given reply or failure.
#pragma once

#include <Analysis/TextGeneration.port.h>
#include <RecentWorkTimeline/ObservationTimeline.port.h>

#include <asio.hpp>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::status::testing {

class FakeTimeline final : public recentworktimeline::ObservationTimelinePort {
public:
    std::vector<recentworktimeline::TimelineObservation> observations;
    std::exception_ptr failure;
    struct Request {
        double from = 0;
        double to = 0;
        int limit = 0;
    };
    std::vector<Request> requests;

    std::vector<recentworktimeline::TimelineObservation> fetchTimeline(double from, double to,
                                                                       int limit) override {
        requests.push_back({from, to, limit});
        if (failure) {
            std::rethrow_exception(failure);
        }
        return observations;
    }
};

class FakeTextGeneration final : public analysis::TextGenerationPort {
public:
    std::string reply;
    std::exception_ptr failure;
    std::vector<std::string> prompts;
    std::vector<int> maxTokens;

    asio::awaitable<std::string> generate(std::string prompt, int tokens) override {
        prompts.push_back(std::move(prompt));
        maxTokens.push_back(tokens);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return reply;
    }
};

}  // namespace orvalen::status::testing
