// OrvalenRecorderDelegateOnboarding.cpp: the onboarding's first question. While the user has neither
// completed nor dismissed the onboarding, a background loop tries to answer the chosen question
// from recent work, so that the onboarding can show a ready answer as soon as enough has been
// analysed; the user can also ask directly. Both use a first-question probe whose text comes
// through the inference queue: the loop at normal priority, the user at critical priority.
//
// The loop, its start and the user's question run on the main actor, where every field and every
// view-model and menu call is touched; only the probes run on the pool. The loop does at most one
// background probe at a time across all loops (isOnboardingProbeRunning_), rests 60 s between
// passes and 5 s after each start, and does no database or model work while analysis is degraded
// or has not started. Cancelling the loop never interrupts a probe in flight: the loop takes the
// result when it comes and drops it if the onboarding has ended meanwhile. No failure here is
// logged; none stops the recorder.
#include "OrvalenRecorderDelegate.h"

#include <App/OnboardingProbePass.h>
#include <Foundation/CaughtFailure.h>

#include <exception>
#include <utility>
#include <variant>

namespace orvalen::app {

namespace {

using namespace std::chrono_literals;
using status::FirstQuestionProbe;

constexpr Clock::Duration kFirstOnboardingPassDelay = 5s;
constexpr Clock::Duration kOnboardingPassInterval = 60s;
constexpr const char* kNotReadyForQuestionText =
    "Orvalen is still getting ready. Try again after capture and analysis start.";
constexpr const char* kTooFewObservationsText =
    "Orvalen is still building enough recent analyzed observations. Try again in a few minutes.";

// What the user's question came to.
struct Answered {
    status::CachedFirstQuestionAnswer answer;
};
struct Failed {
    std::string message;
};
struct Unavailable {};
using FirstQuestionOutcome = std::variant<Answered, Failed, Unavailable>;

asio::awaitable<bool> isCancelled() {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The loop's rest between passes. A cancelled loop does not rest, and a rest cut short by the
// cancellation just ends: in both cases the next pass's first check ends the loop.
asio::awaitable<void> restUnlessCancelled(TaskClock& clock, Clock::Duration delay) {
    if (co_await isCancelled()) {
        co_return;
    }
    try {
        co_await clock.sleepFor(delay);
    } catch (const asio::system_error& error) {
        if (error.code() != asio::error::operation_aborted) {
            throw;
        }
    }
}

// On the pool. Without a probe (the database could not be opened) the pass counts as failed softly.
asio::awaitable<FirstQuestionProbe::Result> probeInBackground(std::shared_ptr<FirstQuestionProbe> probe,
                                                              std::string question) {
    if (!probe) {
        co_return FirstQuestionProbe::FailedSoft{kAnalysisWarmingUpText};
    }
    co_return co_await probe->run(std::move(question));
}

// On the pool: a probe of its own over the queue at critical priority, opened and run there.
asio::awaitable<FirstQuestionOutcome> askFirstQuestion(MakeFirstQuestionProbe makeProbe,
                                                       std::filesystem::path databasePath,
                                                       analysis::InferenceQueue* queue,
                                                       std::string question) {
    std::unique_ptr<FirstQuestionProbe> probe;
    try {
        probe = makeProbe(databasePath, *queue, analysis::InferenceQueue::Priority::critical);
    } catch (...) {
        co_return Failed{describeFailure(std::current_exception())};
    }
    const FirstQuestionProbe::Result result = co_await probe->run(std::move(question));
    if (const auto* ready = std::get_if<FirstQuestionProbe::Ready>(&result)) {
        co_return Answered{ready->answer};
    }
    if (const auto* failed = std::get_if<FirstQuestionProbe::FailedSoft>(&result)) {
        co_return Failed{failed->message};
    }
    co_return Unavailable{};  // warming up: its own text is for the background loop
}

}  // namespace

TaskClock& OrvalenRecorderDelegate::onboardingClock() {
    return onboardingProbing_.clock != nullptr ? *onboardingProbing_.clock : components_.clock();
}

void OrvalenRecorderDelegate::startOnboardingProbeLoopIfNeeded() {
    // An onboarding that has ended keeps whatever loop may still run.
    if (trustCenterViewModel_->onboardingOutcome() != ViewModel::OnboardingOutcome::notCompleted) {
        return;
    }
    if (onboardingProbeTask_) {
        onboardingProbeTask_->cancel();
    }
    onboardingProbeTask_ =
        MainActorTask::start(mainExecutor(), runOnboardingProbeLoop(), "[orvalen-recorder]");
}

asio::awaitable<void> OrvalenRecorderDelegate::runOnboardingProbeLoop() {
    // Cancellation is checked at the top of each pass, never thrown at an await: a probe in flight
    // finishes and its result is taken, and a wait cut short just leads to that check.
    co_await asio::this_coro::throw_if_cancelled(false);
    TaskClock& clock = onboardingClock();

    co_await restUnlessCancelled(clock, kFirstOnboardingPassDelay);
    const std::filesystem::path databasePath = components_.databasePath();
    std::shared_ptr<FirstQuestionProbe> probe;  // made at the first pass that finds a queue, then kept
    for (;;) {
        ViewModel& viewModel = *trustCenterViewModel_;
        const OnboardingProbePass pass = nextOnboardingProbePass({
            co_await isCancelled(),
            viewModel.onboardingOutcome(),
            viewModel.cachedFirstQuestionAnswer().has_value(),
            isAnalysisDegraded(),
            components_.inferenceQueue() != nullptr,
        });
        if (pass.step == OnboardingProbePass::Step::end) {
            co_return;
        }
        if (pass.step == OnboardingProbePass::Step::warmUp) {
            // Nothing warms up while the runtime files are missing: the text says what holds analysis.
            const bool filesMissing =
                mirror_.facts().runtimeFilesMissing.has_value() && pass.readiness == kAnalysisWarmingUpText;
            showOnboardingWarmingUp(filesMissing ? std::string_view(kRuntimeFilesMissingText)
                                                 : std::string_view(pass.readiness));
            co_await restUnlessCancelled(clock, kOnboardingPassInterval);
            continue;
        }

        // Opened on the main actor, as it is short: a read-only connection to the database.
        if (!probe) {
            try {
                probe = onboardingProbing_.makeProbe(databasePath, *components_.inferenceQueue(),
                                                     analysis::InferenceQueue::Priority::normal);
            } catch (const std::exception&) {
                // Not logged: this pass runs without a probe, says analysis is warming up, and the
                // next pass tries to open the database again.
            }
        }
        if (isOnboardingProbeRunning_) {
            // An older loop's probe is still running.
            co_await restUnlessCancelled(clock, kOnboardingPassInterval);
            continue;
        }
        isOnboardingProbeRunning_ = true;
        FirstQuestionProbe::Result result;
        try {
            result = co_await runOnboardingProbe(viewModel.firstQuestionPrompt(), probe);
        } catch (...) {
            isOnboardingProbeRunning_ = false;
            throw;
        }
        isOnboardingProbeRunning_ = false;

        if (viewModel.onboardingOutcome() != ViewModel::OnboardingOutcome::notCompleted) {
            co_return;  // the user answered or dismissed meanwhile: the result is not wanted
        }
        if (auto* ready = std::get_if<FirstQuestionProbe::Ready>(&result)) {
            viewModel.setOnboardingReady(std::move(ready->answer));
            if (menuBar_) {
                menuBar_->setOnboardingMenuState(OnboardingMenuState::ready());
            }
            // Once per onboarding: only the onboarding reset opens the console for an answer again.
            if (!didOpenReadyOnboardingWindow_ && viewModel.shouldShowOnboardingShell()) {
                didOpenReadyOnboardingWindow_ = true;
                openTrustCenterWindow();
            }
            co_return;
        }
        const auto* warmingUp = std::get_if<FirstQuestionProbe::WarmingUp>(&result);
        showOnboardingWarmingUp(warmingUp != nullptr
                                    ? warmingUp->message
                                    : std::get<FirstQuestionProbe::FailedSoft>(result).message);
        co_await restUnlessCancelled(clock, kOnboardingPassInterval);
    }
}

asio::awaitable<FirstQuestionProbe::Result> OrvalenRecorderDelegate::runOnboardingProbe(
    std::string question, std::shared_ptr<FirstQuestionProbe> probe) {
    // Not tied to the loop's cancellation: the probe runs to its end whatever happens to the loop.
    co_return co_await asio::co_spawn(
        components_.executor(), probeInBackground(std::move(probe), std::move(question)),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

void OrvalenRecorderDelegate::showOnboardingWarmingUp(std::string_view readiness) {
    trustCenterViewModel_->setOnboardingWarmingUp(readiness);
    if (menuBar_) {
        menuBar_->setOnboardingMenuState(OnboardingMenuState::warmingUp());
    }
}

asio::awaitable<void> OrvalenRecorderDelegate::answerFirstQuestion() {
    analysis::InferenceQueue* queue = components_.inferenceQueue();
    if (queue == nullptr) {
        trustCenterViewModel_->markFirstQuestionUnavailable(kNotReadyForQuestionText);
        co_return;
    }
    trustCenterViewModel_->startFirstQuestion();
    std::string question = trustCenterViewModel_->firstQuestionPrompt();

    // A shown answer ends the background loop; a new one is cached first, as the view model marks the
    // onboarding activated when it shows it.
    const auto showAnswer = [this](const status::CachedFirstQuestionAnswer& answer, bool isNew) {
        if (onboardingProbeTask_) {
            onboardingProbeTask_->cancel();
            onboardingProbeTask_.reset();
        }
        if (isNew) {
            trustCenterViewModel_->setCachedFirstQuestionAnswer(answer);
        }
        trustCenterViewModel_->finishFirstQuestion(answer.answer, answer.evidence, answer.timeSpanText);
        if (menuBar_) {
            menuBar_->setOnboardingMenuState(OnboardingMenuState::dismissedRecovery(false));
        }
    };
    // The background loop's answer to this very question: shown at once, no model work.
    if (const auto& cached = trustCenterViewModel_->cachedFirstQuestionAnswer();
        cached && cached->question == question) {
        const status::CachedFirstQuestionAnswer answer = *cached;
        showAnswer(answer, false);
        co_return;
    }

    const FirstQuestionOutcome outcome = co_await asio::co_spawn(
        components_.executor(),
        askFirstQuestion(onboardingProbing_.makeProbe, components_.databasePath(), queue,
                         std::move(question)),
        asio::use_awaitable);
    if (const auto* answered = std::get_if<Answered>(&outcome)) {
        showAnswer(answered->answer, true);
    } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        trustCenterViewModel_->failFirstQuestion(failed->message);
    } else {
        trustCenterViewModel_->markFirstQuestionUnavailable(kTooFewObservationsText);
    }
}

}  // namespace orvalen::app
