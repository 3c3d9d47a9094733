// OnboardingProbing.h: how the application delegate's onboarding makes its first-question probes and
// what its waits sleep on. The recorder uses the defaults: OnboardingFirstQuestionProbe over the
// database, its text generated through the inference queue (QueuedTextGeneration), and the
// recorder's own task clock. The delegate's tests give a scripted probe and a clock they move by
// hand.
#pragma once

#include <Analysis/InferenceQueue.h>
#include <Foundation/TaskClock.h>
#include <FirstQuestion/FirstQuestionProbe.port.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace orvalen::app {

// A probe over the database at `databasePath` that asks `queue` for its text at `priority` (normal
// for the background probe, critical for the user's question). Throws what opening the database
// throws. The queue outlives the probe. Called on the main actor and off it.
using MakeFirstQuestionProbe = std::function<std::unique_ptr<status::FirstQuestionProbe>(
    const std::filesystem::path& databasePath, analysis::InferenceQueue& queue,
    analysis::InferenceQueue::Priority priority)>;

std::unique_ptr<status::FirstQuestionProbe> makeQueuedFirstQuestionProbe(
    const std::filesystem::path& databasePath, analysis::InferenceQueue& queue,
    analysis::InferenceQueue::Priority priority);

struct OnboardingProbing {
    MakeFirstQuestionProbe makeProbe = makeQueuedFirstQuestionProbe;
    // None: the recorder's own (RecorderComponents::clock()). Outlives the delegate.
    TaskClock* clock = nullptr;
};

}  // namespace orvalen::app
