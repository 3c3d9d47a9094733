// OnboardingProbing.cpp: see OnboardingProbing.h.
#include "OnboardingProbing.h"

#include <Analysis/QueuedTextGeneration.h>
#include <FirstQuestion/OnboardingFirstQuestionProbe.h>

namespace orvalen::app {

namespace {

// The probe together with the text generation it borrows, so that one lives as long as the other.
class QueuedFirstQuestionProbe final : public status::FirstQuestionProbe {
public:
    QueuedFirstQuestionProbe(const std::filesystem::path& databasePath, analysis::InferenceQueue& queue,
                             analysis::InferenceQueue::Priority priority)
        : textGeneration_(queue, priority), probe_(databasePath, textGeneration_) {}

    asio::awaitable<Result> run(std::string question) override { return probe_.run(std::move(question)); }

private:
    analysis::QueuedTextGeneration textGeneration_;
    status::OnboardingFirstQuestionProbe probe_;  // borrows textGeneration_: declared after it
};

}  // namespace

std::unique_ptr<status::FirstQuestionProbe> makeQueuedFirstQuestionProbe(
    const std::filesystem::path& databasePath, analysis::InferenceQueue& queue,
    analysis::InferenceQueue::Priority priority) {
    return std::make_unique<QueuedFirstQuestionProbe>(databasePath, queue, priority);
}

}  // namespace orvalen::app
