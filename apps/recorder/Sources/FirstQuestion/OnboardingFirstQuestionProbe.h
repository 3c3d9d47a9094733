// OnboardingFirstQuestionProbe.h: the first question as the recorder asks it (FirstQuestionProbe),
// in the background while onboarding warms up and when the user asks. Runs
// OnboardingRecentWorkAnswerer over the last 24 hours with at most 18 evidence moments, through a
// read-only connection of its own to the database, and turns every outcome into one of three
// results: a ready answer in the form the Trust Console shows, "warming up" while there is nothing
// recent to answer from, or a soft failure.
//
// Built and run off the main thread (opening the database and reading it block); one run at a
// time per probe. The caller picks the text generation's priority: normal for the background
// probe, critical for the user's question.
#pragma once

#include <Analysis/TextGeneration.port.h>
#include <FirstQuestion/FirstQuestionProbe.port.h>
#include <FirstQuestion/FirstQuestionTexts.h>
#include <FirstQuestion/OnboardingRecentWorkAnswerer.h>

#include <OrvalenFoundation/Clock.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <RecentWorkTimeline/ObservationTimeline.sqlite.adapter.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace orvalen::status {

class OnboardingFirstQuestionProbe final : public FirstQuestionProbe {
public:
    static constexpr int kEvidenceLimit = 18;
    static constexpr std::chrono::seconds kWindow{86400};
    static constexpr const char* kWarmingUpMessage = "Waiting for a stronger recent observation window";
    static constexpr const char* kFailedSoftMessage = "Analysis is still warming up. Keep working normally.";

    // Opens the database at `databasePath` read-only; throws its sqlitesupport::DatabaseError
    // unchanged (missing file, connection failure, older schema). `textGeneration` and `clock`
    // outlive the probe; `texts` formats the answer's dates and times (the user's zone and locale
    // when not given).
    OnboardingFirstQuestionProbe(const std::filesystem::path& databasePath,
                                 analysis::TextGenerationPort& textGeneration,
                                 const Clock& clock = systemClock(),
                                 std::unique_ptr<FirstQuestionTexts> texts = nullptr);
    OnboardingFirstQuestionProbe(const OnboardingFirstQuestionProbe&) = delete;
    OnboardingFirstQuestionProbe& operator=(const OnboardingFirstQuestionProbe&) = delete;

    // Never throws: no recent moment gives WarmingUp, any other error (an empty answer, the
    // database, the model, the queue) gives FailedSoft; the error itself is not passed on.
    asio::awaitable<Result> run(std::string question) override;

private:
    recentworktimeline::SQLiteObservationTimeline timeline_;
    std::unique_ptr<FirstQuestionTexts> texts_;
    OnboardingRecentWorkAnswerer answerer_;  // reads timeline_: declared after it
};

}  // namespace orvalen::status
