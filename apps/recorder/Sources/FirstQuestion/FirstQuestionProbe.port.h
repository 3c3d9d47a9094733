// FirstQuestionProbe.port.h: one try at the onboarding's first question, as the recorder's lifecycle
// runs it: in the background while the onboarding warms up, and when the user asks. A try ends in a
// ready answer in the form the Trust Console shows, in "warming up" while there is nothing recent to
// answer from, or in a soft failure; each of the latter two carries the text the console shows.
// OnboardingFirstQuestionProbe implements it over the database and the inference queue; the
// lifecycle's tests use a scripted fake.
//
// run() is called off the main thread, one run at a time per probe, and never throws.
#pragma once

#include <FirstQuestion/CachedFirstQuestionAnswer.h>

#include <asio.hpp>

#include <string>
#include <variant>

namespace orvalen::status {

class FirstQuestionProbe {
public:
    struct Ready {
        CachedFirstQuestionAnswer answer;
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct WarmingUp {
        std::string message;
        friend bool operator==(const WarmingUp&, const WarmingUp&) = default;
    };
    struct FailedSoft {
        std::string message;
        friend bool operator==(const FailedSoft&, const FailedSoft&) = default;
    };
    using Result = std::variant<Ready, WarmingUp, FailedSoft>;

    virtual ~FirstQuestionProbe() = default;
    virtual asio::awaitable<Result> run(std::string question) = 0;
};

}  // namespace orvalen::status
