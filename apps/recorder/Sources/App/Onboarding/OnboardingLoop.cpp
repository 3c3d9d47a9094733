// OnboardingLoop.cpp: see OnboardingLoop.h.
#include "OnboardingLoop.h"

#include <App/Onboarding/OnboardingProbePass.h>
#include <Foundation/CaughtFailure.h>

#include <exception>
#include <utility>
#include <variant>

namespace orvalen::app {

using ViewModel = console::ConsoleViewModelPort;
using OnboardingMenuState = status::TrayController::OnboardingMenuState;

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

TaskClock& OnboardingLoop::clock() {
    return probing_.clock != nullptr ? *probing_.clock : components_.clock();
}

void OnboardingLoop::startIfNeeded() {
    // An onboarding that has ended keeps whatever loop may still run.
    if (surfaces_.viewModel().onboardingOutcome() != ViewModel::OnboardingOutcome::notCompleted) {
        return;
    }
    if (task_) {
        task_->cancel();
    }
    task_ = MainActorTask::start(components_.mainExecutor(), run(), "[orvalen-recorder]");
}

asio::awaitable<void> OnboardingLoop::run() {
    // Cancellation is checked at the top of each pass, never thrown at an await: a probe in flight
    // finishes and its result is taken, and a wait cut short just leads to that check.
    co_await asio::this_coro::throw_if_cancelled(false);
    TaskClock& waits = clock();

    co_await restUnlessCancelled(waits, kFirstOnboardingPassDelay);
    const std::filesystem::path databasePath = components_.databasePath();
    std::shared_ptr<FirstQuestionProbe> probe;  // made at the first pass that finds a queue, then kept
    for (;;) {
        ViewModel& viewModel = surfaces_.viewModel();
        const OnboardingProbePass pass = nextOnboardingProbePass({
            co_await isCancelled(),
            viewModel.onboardingOutcome(),
            viewModel.cachedFirstQuestionAnswer().has_value(),
            analysis_.isDegraded(),
            components_.inferenceQueue() != nullptr,
            surfaces_.facts().runtimeFilesMissing.has_value(),
        });
        if (pass.step == OnboardingProbePass::Step::end) {
            co_return;
        }
        if (pass.step == OnboardingProbePass::Step::warmUp) {
            showWarmingUp(pass.readiness);
            co_await restUnlessCancelled(waits, kOnboardingPassInterval);
            continue;
        }

        // Opened on the main actor, as it is short: a read-only connection to the database.
        if (!probe) {
            try {
                probe = probing_.makeProbe(databasePath, *components_.inferenceQueue(),
                                           analysis::InferenceQueue::Priority::normal);
            } catch (const std::exception&) {
                // Not logged: this pass runs without a probe, says analysis is warming up, and the
                // next pass tries to open the database again.
            }
        }
        if (probeRunning_) {
            // An older loop's probe is still running.
            co_await restUnlessCancelled(waits, kOnboardingPassInterval);
            continue;
        }
        probeRunning_ = true;
        FirstQuestionProbe::Result result;
        try {
            result = co_await runProbe(viewModel.firstQuestionPrompt(), probe);
        } catch (...) {
            probeRunning_ = false;
            throw;
        }
        probeRunning_ = false;

        if (viewModel.onboardingOutcome() != ViewModel::OnboardingOutcome::notCompleted) {
            co_return;  // the user answered or dismissed meanwhile: the result is not wanted
        }
        if (auto* ready = std::get_if<FirstQuestionProbe::Ready>(&result)) {
            viewModel.setOnboardingReady(std::move(ready->answer));
            surfaces_.setOnboardingMenuState(OnboardingMenuState::ready());
            // Once per onboarding: only the onboarding reset opens the console for an answer again.
            if (!didOpenReadyWindow_ && viewModel.shouldShowOnboardingShell()) {
                didOpenReadyWindow_ = true;
                surfaces_.openWindow();
            }
            co_return;
        }
        const auto* warmingUp = std::get_if<FirstQuestionProbe::WarmingUp>(&result);
        showWarmingUp(warmingUp != nullptr ? warmingUp->message
                                           : std::get<FirstQuestionProbe::FailedSoft>(result).message);
        co_await restUnlessCancelled(waits, kOnboardingPassInterval);
    }
}

asio::awaitable<FirstQuestionProbe::Result> OnboardingLoop::runProbe(
    std::string question, std::shared_ptr<FirstQuestionProbe> probe) {
    // Not tied to the loop's cancellation: the probe runs to its end whatever happens to the loop.
    co_return co_await asio::co_spawn(
        components_.executor(), probeInBackground(std::move(probe), std::move(question)),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

void OnboardingLoop::showWarmingUp(std::string_view readiness) {
    surfaces_.viewModel().setOnboardingWarmingUp(readiness);
    surfaces_.setOnboardingMenuState(OnboardingMenuState::warmingUp());
}

asio::awaitable<void> OnboardingLoop::answerFirstQuestion() {
    analysis::InferenceQueue* queue = components_.inferenceQueue();
    if (queue == nullptr) {
        surfaces_.viewModel().markFirstQuestionUnavailable(kNotReadyForQuestionText);
        co_return;
    }
    surfaces_.viewModel().startFirstQuestion();
    std::string question = surfaces_.viewModel().firstQuestionPrompt();

    // A shown answer ends the background loop; a new one is cached first, as the view model marks the
    // onboarding activated when it shows it.
    const auto showAnswer = [this](const status::CachedFirstQuestionAnswer& answer, bool isNew) {
        stop();
        if (isNew) {
            surfaces_.viewModel().setCachedFirstQuestionAnswer(answer);
        }
        surfaces_.viewModel().finishFirstQuestion(answer.answer, answer.evidence, answer.timeSpanText);
        surfaces_.setOnboardingMenuState(OnboardingMenuState::dismissedRecovery(false));
    };
    // The background loop's answer to this very question: shown at once, no model work.
    if (const auto& cached = surfaces_.viewModel().cachedFirstQuestionAnswer();
        cached && cached->question == question) {
        const status::CachedFirstQuestionAnswer answer = *cached;
        showAnswer(answer, false);
        co_return;
    }

    const FirstQuestionOutcome outcome = co_await asio::co_spawn(
        components_.executor(),
        askFirstQuestion(probing_.makeProbe, components_.databasePath(), queue, std::move(question)),
        asio::use_awaitable);
    if (const auto* answered = std::get_if<Answered>(&outcome)) {
        showAnswer(answered->answer, true);
    } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        surfaces_.viewModel().failFirstQuestion(failed->message);
    } else {
        surfaces_.viewModel().markFirstQuestionUnavailable(kTooFewObservationsText);
    }
}

void OnboardingLoop::stop() {
    if (task_) {
        task_->cancel();
        task_.reset();
    }
}

void OnboardingLoop::cancel() {
    if (task_) {
        task_->cancel();
    }
}

void OnboardingLoop::onDismissed() {
    stop();
    ViewModel& viewModel = surfaces_.viewModel();
    viewModel.setNavigation(ViewModel::Navigation::health);
    surfaces_.setOnboardingMenuState(
        OnboardingMenuState::dismissedRecovery(viewModel.cachedFirstQuestionAnswer().has_value()));
}

void OnboardingLoop::onReset() {
    didOpenReadyWindow_ = false;
    if (surfaces_.facts().access == status::RecorderFacts::Access::granted) {
        surfaces_.setOnboardingMenuState(OnboardingMenuState::warmingUp());
        startIfNeeded();
    } else {
        stop();
        surfaces_.setOnboardingMenuState(OnboardingMenuState::setupRequired());
    }
    surfaces_.openFirstRun();
}

}  // namespace orvalen::app
