// OnboardingLoop.h: the onboarding's first question. While the person has neither completed nor
// dismissed the onboarding, a background loop tries to answer the chosen question from recent work,
// so that the onboarding can show a ready answer as soon as enough has been analysed; the person can
// also ask directly. Both use a first-question probe whose text comes through the inference queue:
// the loop at normal priority, the person at critical priority. The onboarding's dismissal and its
// reset (the console's and the menu's) end or start the loop again.
//
// The loop rests 5 s after each start and 60 s between passes, does at most one background probe at
// a time across all loops, and does no database or model work while analysis is degraded or has not
// started. Cancelling the loop never interrupts a probe in flight: the loop takes the result when it
// comes and drops it if the onboarding has ended meanwhile. No failure here is logged; none stops
// the recorder.
//
// Owns the loop's task, whether a background probe runs, and whether a ready answer has opened the
// console once. Main actor only; only the probes run on the pool.
#pragma once

#include <App/AnalysisStart/AnalysisStart.h>
#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/MainActorTask.h>
#include <App/Onboarding/OnboardingProbing.h>
#include <App/RecorderComponents.h>
#include <FirstQuestion/FirstQuestionProbe.port.h>

#include <asio.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::app {

class OnboardingLoop {
public:
    // Each outlives the loop.
    OnboardingLoop(RecorderComponents& components, LifecycleSurfaces& surfaces, const AnalysisStart& analysis,
                   OnboardingProbing probing)
        : components_(components), surfaces_(surfaces), analysis_(analysis), probing_(std::move(probing)) {}

    // (Re)starts the loop while the onboarding is open; an onboarding that has ended keeps
    // whatever loop may still run. The pipeline start and the onboarding reset call it.
    void startIfNeeded();
    // The person's own question, at critical priority; a shown answer ends the loop.
    asio::awaitable<void> answerFirstQuestion();
    // The onboarding was dismissed: the loop ends, the console shows Health, the menu offers the
    // first question again when an answer is cached.
    void onDismissed();
    // The onboarding was reset (a debugging aid): with access, the loop starts again and a ready
    // answer may open the console once more; the first-run page comes forward.
    void onReset();
    // At quit: the loop ends at its next wait.
    void cancel();

    bool isProbeRunning() const { return probeRunning_; }

private:
    void stop();
    asio::awaitable<void> run();
    asio::awaitable<status::FirstQuestionProbe::Result> runProbe(
        std::string question, std::shared_ptr<status::FirstQuestionProbe> probe);
    void showWarmingUp(std::string_view readiness);
    TaskClock& clock();

    RecorderComponents& components_;
    LifecycleSurfaces& surfaces_;
    const AnalysisStart& analysis_;
    const OnboardingProbing probing_;
    std::optional<MainActorTask> task_;
    // Across all loops: a loop started while an older loop's probe runs waits for it.
    bool probeRunning_ = false;
    // Once per onboarding: only the reset opens the console for an answer again.
    bool didOpenReadyWindow_ = false;
};

}  // namespace orvalen::app
