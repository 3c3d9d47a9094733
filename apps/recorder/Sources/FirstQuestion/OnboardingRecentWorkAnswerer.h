// OnboardingRecentWorkAnswerer.h: answers one question about recent work from the recorder's own
// observations, to show during onboarding that the work memory is useful. Reads the window's
// moments (300-second buckets) through the shared timeline, picks a small evidence set spread over
// the window (RecentWorkEvidence), asks the language model for a short answer through the text
// generation port, and cleans that answer up (GeneratedAnswerSanitizer).
//
// execute() runs on whatever executor awaits it, never on the main thread: the timeline read is a
// blocking SQLite query, and the generation waits for the inference queue. One call at a time per
// instance (the timeline reader is one connection).
#pragma once

#include <Analysis/TextGeneration.port.h>
#include <RecentWorkTimeline/ObservationTimeline.port.h>
#include <RecentWorkTimeline/TimelineTypes.h>

#include <OrvalenFoundation/Clock.h>

#include <asio.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::status {

struct OnboardingRecentWorkAnswer {
    std::string question;                                           // the question actually asked
    std::string answer;                                             // sanitised, never empty
    std::vector<recentworktimeline::TimelineObservation> evidence;  // oldest first, descriptions trimmed
    std::optional<double> fromTimestamp;  // seconds since 1970: start of the first evidence moment
    std::optional<double> toTimestamp;    // seconds since 1970: end of the last evidence moment

    friend bool operator==(const OnboardingRecentWorkAnswer&, const OnboardingRecentWorkAnswer&) = default;
};

class OnboardingRecentWorkAnswererError : public std::runtime_error {
public:
    enum class Kind { noRecentObservations, emptyGeneratedAnswer };

    // "Orvalen is still building recent context. Check back after it has captured and analyzed a
    // few moments."
    static OnboardingRecentWorkAnswererError noRecentObservations();
    // "Orvalen could not summarize your recent work yet. Please try again in a moment."
    static OnboardingRecentWorkAnswererError emptyGeneratedAnswer();

    Kind kind() const { return kind_; }

private:
    OnboardingRecentWorkAnswererError(Kind kind, const char* description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

class OnboardingRecentWorkAnswerer {
public:
    static constexpr int kMaxAnswerTokens = 180;
    static constexpr std::chrono::seconds kMomentLength{300};
    // Asked when the caller's question is blank.
    static constexpr const char* kDefaultQuestion = "What have I been working on recently?";

    // All three outlive the answerer. The clock says when "now" is for the window.
    OnboardingRecentWorkAnswerer(recentworktimeline::ObservationTimelinePort& timelinePort,
                                 analysis::TextGenerationPort& textGeneration, const Clock& clock);

    // The answer from the moments of the last `window`, using at most `limit` of them as evidence.
    // Throws OnboardingRecentWorkAnswererError when the window holds no moment or the model's
    // answer is empty once cleaned; the timeline's and the text generation's errors pass through
    // unchanged. Logs the sizes of the raw and the cleaned answer, never their text.
    asio::awaitable<OnboardingRecentWorkAnswer> execute(std::string question, int limit,
                                                        std::chrono::seconds window);

private:
    recentworktimeline::ObservationTimelinePort& timelinePort_;
    analysis::TextGenerationPort& textGeneration_;
    const Clock& clock_;
};

}  // namespace orvalen::status
