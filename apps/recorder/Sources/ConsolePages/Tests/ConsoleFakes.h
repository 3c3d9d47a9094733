// ConsoleFakes.h: what the Trust Console's tests put behind its ports and probes: settings kept in
// memory (with a count of writes), probes whose answers the test sets, a recorder of the view
// model's change notifications, and the recorder's states the tests show the console.
#pragma once

#include <ConsolePages/ConsoleSettingsStore.port.h>
#include <ConsolePages/ConsoleViewModel.h>
#include <ConsolePages/RecommendedSetupProbes.h>

#include <Status/Tests/RecordingFacts.h>

#include <OrvalenTestSupport/ManualClock.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::console::testing {

class MemoryConsoleSettingsStore final : public ConsoleSettingsStore {
public:
    std::map<std::string, std::string> values;
    int writes = 0;

    std::optional<std::string> string(const std::string& key) const override {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setString(const std::string& key, const std::string& value) override {
        values[key] = value;
        ++writes;
    }
    void remove(const std::string& key) override {
        values.erase(key);
        ++writes;
    }
};

// The answers the recommended set-up gets; a test changes them between refreshes.
struct SetupAnswers {
    bool screenCaptureAllowed = false;
    bool startsAtLogin = false;
    bool queryToolReachable = false;
    std::optional<std::filesystem::path> queryToolLinkOffSearchPath;
    std::vector<std::filesystem::path> agentSkillPaths;
    int preflights = 0;  // how often screen capture access was asked for
};

inline RecommendedSetupProbes probesAnswering(SetupAnswers& answers) {
    return RecommendedSetupProbes{
        [&answers] {
            ++answers.preflights;
            return answers.screenCaptureAllowed;
        },
        [&answers] { return answers.startsAtLogin; },
        [&answers] { return answers.queryToolReachable; },
        [&answers] { return answers.queryToolLinkOffSearchPath; },
        [&answers] { return answers.agentSkillPaths; },
    };
}

// Records every change notification of a model, in order.
class ChangeRecorder {
public:
    explicit ChangeRecorder(ConsoleViewModel& model)
        : subscription_(
              model.observe([this](ConsoleViewModel::Property property) { changes.push_back(property); })) {}
    std::vector<ConsoleViewModel::Property> changes;
    std::vector<ConsoleViewModel::Property> take() { return std::exchange(changes, {}); }

private:
    ConsoleViewModel::Subscription subscription_;
};

// A model over memory settings and set answers, stamping statistics at 14:07 UTC in German.
struct ModelFixture {
    MemoryConsoleSettingsStore defaults;
    SetupAnswers answers;
    orvalen::testing::ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} +
                                        std::chrono::hours(14) + std::chrono::minutes(7)};
    std::unique_ptr<ConsoleViewModel> model;

    explicit ModelFixture(std::optional<std::string> storedOutcome = std::nullopt) {
        if (storedOutcome) {
            defaults.values[kOnboardingOutcomeKey] = *storedOutcome;
        }
        relaunch();
    }
    // A new model over the same settings, as the next run of the recorder makes it.
    ConsoleViewModel& relaunch() {
        model.reset();
        model = std::make_unique<ConsoleViewModel>(defaults, probesAnswering(answers), clock,
                                                   std::make_unique<LocalShortTimeFormatter>("UTC", "de_DE"));
        return *model;
    }
};

// The recorder's state as the console is told it: that of a recorder that records one display with
// analysis ready, after `change`.
using FactsChange = std::function<void(status::RecorderFacts&)>;
inline void showRecorderState(ConsoleViewModel& model, const FactsChange& change = {}) {
    model.setRecorderState(status::testing::recordingStateWith([&change](status::RecorderFacts& facts) {
        if (change) {
            change(facts);
        }
    }));
}

// Facts the tests show the console often.
inline void accessMissing(status::RecorderFacts& facts) {
    facts.access = status::RecorderFacts::Access::missing;
}
// The Python environment could not be set up: a repair may mend it.
inline void environmentBroken(status::RecorderFacts& facts) {
    facts.runtime = status::RecorderFacts::Runtime::failed;
}
// The runtime files never came: no repair of Python brings them.
inline FactsChange runtimeFilesMissing(std::string reason) {
    return [reason = std::move(reason)](status::RecorderFacts& facts) {
        facts.runtime = status::RecorderFacts::Runtime::failed;
        facts.runtimeFilesMissing = reason;
    };
}
// An error stops recording.
inline FactsChange recordingStopped(std::string error) {
    return [error = std::move(error)](status::RecorderFacts& facts) { facts.stoppingError = error; };
}
// The set-up fetches a runtime file: its step and, once it reports them, its figures.
inline FactsChange downloading(std::string step,
                               std::optional<setup::DownloadProgress> figures = std::nullopt) {
    return [step = std::move(step), figures = std::move(figures)](status::RecorderFacts& facts) {
        facts.runtime = status::RecorderFacts::Runtime::preparing;
        facts.runtimeProgress = step;
        facts.downloadProgress = figures;
    };
}

}  // namespace orvalen::console::testing
