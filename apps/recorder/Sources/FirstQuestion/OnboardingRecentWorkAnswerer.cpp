// OnboardingRecentWorkAnswerer.cpp: the answer's steps in order: moments, evidence, prompt, model,
// log, sanitising, result.
#include "OnboardingRecentWorkAnswerer.h"

#include "GeneratedAnswerSanitizer.h"
#include "RecentWorkEvidence.h"

#include <Foundation/Log.h>
#include <Language/Prompts.h>
#include <RecentWorkTimeline/RecentWorkTimelineUseCase.h>

#include <OrvalenFoundation/Characters.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace orvalen::status {

namespace {

using recentworktimeline::TimelineMoment;
using recentworktimeline::TimelineObservation;

// The log names the kind of question, never the user's words.
constexpr const char* kQuestionLabel = "first-question";

std::vector<TimelineObservation> evidenceOf(const std::vector<TimelineMoment>& moments) {
    std::vector<TimelineObservation> evidence;
    evidence.reserve(moments.size());
    for (const TimelineMoment& moment : moments) {
        TimelineObservation observation = moment.representative;
        observation.vlmDescription = trimWhiteSpace(observation.vlmDescription);
        evidence.push_back(std::move(observation));
    }
    return evidence;
}

}  // namespace

OnboardingRecentWorkAnswererError OnboardingRecentWorkAnswererError::noRecentObservations() {
    return {Kind::noRecentObservations,
            "Orvalen is still building recent context. Check back after it has captured and analyzed a "
            "few moments."};
}

OnboardingRecentWorkAnswererError OnboardingRecentWorkAnswererError::emptyGeneratedAnswer() {
    return {Kind::emptyGeneratedAnswer,
            "Orvalen could not summarize your recent work yet. Please try again in a moment."};
}

OnboardingRecentWorkAnswerer::OnboardingRecentWorkAnswerer(
    recentworktimeline::ObservationTimelinePort& timelinePort, analysis::TextGenerationPort& textGeneration,
    const Clock& clock)
    : timelinePort_(timelinePort), textGeneration_(textGeneration), clock_(clock) {}

asio::awaitable<OnboardingRecentWorkAnswer> OnboardingRecentWorkAnswerer::execute(
    std::string question, int limit, std::chrono::seconds window) {
    const double now = clock_.secondsSince1970();
    recentworktimeline::RecentWorkTimelineUseCase timeline(timelinePort_, kMomentLength.count());
    const std::vector<TimelineMoment> moments =
        selectEvidenceMoments(timeline.execute(now - static_cast<double>(window.count()), now), limit);
    if (moments.empty()) {
        throw OnboardingRecentWorkAnswererError::noRecentObservations();
    }

    std::string asked = trimWhiteSpace(question);
    if (asked.empty()) {
        asked = kDefaultQuestion;
    }
    const std::string raw = co_await textGeneration_.generate(
        language::Prompts::onboardingRecentWork(asked, moments), kMaxAnswerTokens);
    // The raw answer retells what was on the screens; the log, which `status` prints, gets its size.
    log("[OnboardingRecentWorkAnswerer] generated question=" + std::string(kQuestionLabel) +
        " selected_moments=" + std::to_string(moments.size()) + " evidence_count=" +
        std::to_string(moments.size()) + " raw_length=" + std::to_string(characterCount(raw)));

    SanitizationResult sanitized = sanitizeGeneratedAnswer(raw);
    log("[OnboardingRecentWorkAnswerer] sanitized question=" + std::string(kQuestionLabel) +
        " output_length=" + std::to_string(characterCount(sanitized.text)) +
        " dedup_count=" + std::to_string(sanitized.duplicateCount));
    if (sanitized.text.empty()) {
        throw OnboardingRecentWorkAnswererError::emptyGeneratedAnswer();
    }

    double fromTimestamp = moments.front().bucketStart;
    double toTimestamp = moments.front().bucketEnd;
    for (const TimelineMoment& moment : moments) {
        fromTimestamp = std::min(fromTimestamp, moment.bucketStart);
        toTimestamp = std::max(toTimestamp, moment.bucketEnd);
    }
    co_return OnboardingRecentWorkAnswer{std::move(asked), std::move(sanitized.text), evidenceOf(moments),
                                         fromTimestamp, toTimestamp};
}

}  // namespace orvalen::status
