// ScriptedFirstQuestionProbes.h: first-question probes for the delegate's tests, whose results the
// test scripts per priority. Every probe opened and every run is recorded; background (normal
// priority) runs may take a while on the test's clock, as a model would. Runs happen on the
// delegate's pool, the checks on the test's thread.
#pragma once

#include <App/Onboarding/OnboardingProbing.h>
#include <App/RecorderComponents.h>
#include <Foundation/TaskClock.h>
#include <FirstQuestion/FirstQuestionProbe.port.h>
#include <RecorderTestSupport/FakeEnergyPolicy.h>

#include <asio.hpp>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvalen::app::testing {

// Analysis counts as started once the inference queue exists, which is all a probe needs of it:
// builds the analysis side through the components (the database migrated), never starting its
// workers.
inline void buildAnalysisForProbes(RecorderComponents& components) {
    components.openObservationStore();
    components.openAnalyzerFrameStore();
    AnalysisSettings settings;
    settings.model = "scripted-model";
    settings.energyPolicy = std::make_unique<::orvalen::testing::FakeEnergyPolicy>();
    components.buildAnalysis(std::move(settings));
}

class ScriptedProbes {
public:
    using Priority = analysis::InferenceQueue::Priority;
    using FirstQuestionProbe = status::FirstQuestionProbe;

    struct Run {
        std::string question;
        Priority priority;
        friend bool operator==(const Run&, const Run&) = default;
    };

    explicit ScriptedProbes(TaskClock& clock) : clock_(clock) {}

    // The results of the next runs at `priority`, in order; a run finding none fails softly.
    void script(Priority priority, std::vector<FirstQuestionProbe::Result> results) {
        const std::lock_guard lock(mutex_);
        results_[priority].insert(results_[priority].end(), results.begin(), results.end());
    }
    // The next `count` probes cannot be opened: making them throws `message`.
    void failOpens(int count, std::string message) {
        const std::lock_guard lock(mutex_);
        failingOpens_ = count;
        openError_ = std::move(message);
    }
    void takeForBackgroundRuns(Clock::Duration duration) {
        const std::lock_guard lock(mutex_);
        backgroundRunTime_ = duration;
    }

    MakeFirstQuestionProbe maker() {
        return [this](const std::filesystem::path&, analysis::InferenceQueue&,
                      Priority priority) -> std::unique_ptr<FirstQuestionProbe> {
            const std::lock_guard lock(mutex_);
            opens_.push_back(priority);
            if (failingOpens_ > 0) {
                --failingOpens_;
                throw std::runtime_error(openError_);
            }
            return std::make_unique<Probe>(*this, priority);
        };
    }

    std::vector<Priority> opens() const {
        const std::lock_guard lock(mutex_);
        return opens_;
    }
    std::vector<Run> runs() const {
        const std::lock_guard lock(mutex_);
        return runs_;
    }
    int finishedRuns() const {
        const std::lock_guard lock(mutex_);
        return finishedRuns_;
    }

private:
    class Probe final : public FirstQuestionProbe {
    public:
        Probe(ScriptedProbes& scripts, Priority priority) : scripts_(scripts), priority_(priority) {}
        asio::awaitable<Result> run(std::string question) override {
            co_return co_await scripts_.answer(std::move(question), priority_);
        }

    private:
        ScriptedProbes& scripts_;
        Priority priority_;
    };

    asio::awaitable<FirstQuestionProbe::Result> answer(std::string question, Priority priority) {
        Clock::Duration runTime{};
        {
            const std::lock_guard lock(mutex_);
            runs_.push_back({std::move(question), priority});
            if (priority == Priority::normal) {
                runTime = backgroundRunTime_;
            }
        }
        if (runTime > Clock::Duration::zero()) {
            co_await clock_.sleepFor(runTime);  // a cancelled run throws here and is never counted finished
        }
        const std::lock_guard lock(mutex_);
        ++finishedRuns_;
        std::deque<FirstQuestionProbe::Result>& queued = results_[priority];
        if (queued.empty()) {
            co_return FirstQuestionProbe::FailedSoft{"unscripted"};
        }
        FirstQuestionProbe::Result result = queued.front();
        queued.pop_front();
        co_return result;
    }

    TaskClock& clock_;
    mutable std::mutex mutex_;
    std::map<Priority, std::deque<FirstQuestionProbe::Result>> results_;  // guarded by mutex_
    std::vector<Priority> opens_;                                         // guarded by mutex_
    std::vector<Run> runs_;                                               // guarded by mutex_
    int finishedRuns_ = 0;                                                // guarded by mutex_
    int failingOpens_ = 0;                                                // guarded by mutex_
    std::string openError_;                                               // guarded by mutex_
    Clock::Duration backgroundRunTime_{};                                 // guarded by mutex_
};

}  // namespace orvalen::app::testing
