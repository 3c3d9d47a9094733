// OnboardingFirstQuestionProbe.cpp: see OnboardingFirstQuestionProbe.h.
#include "OnboardingFirstQuestionProbe.h"

#include <exception>
#include <utility>

namespace orvalen::status {

OnboardingFirstQuestionProbe::OnboardingFirstQuestionProbe(const std::filesystem::path& databasePath,
                                                           analysis::TextGenerationPort& textGeneration,
                                                           const Clock& clock,
                                                           std::unique_ptr<FirstQuestionTexts> texts)
    : timeline_(std::make_shared<sqlitesupport::SQLiteReadConnection>(databasePath)),
      texts_(texts ? std::move(texts) : std::make_unique<FirstQuestionTexts>()),
      answerer_(timeline_, textGeneration, clock) {}

asio::awaitable<OnboardingFirstQuestionProbe::Result> OnboardingFirstQuestionProbe::run(
    std::string question) {
    try {
        const OnboardingRecentWorkAnswer answer =
            co_await answerer_.execute(std::move(question), kEvidenceLimit, kWindow);
        co_return Ready{texts_->cachedAnswer(answer)};
    } catch (const OnboardingRecentWorkAnswererError& error) {
        if (error.kind() == OnboardingRecentWorkAnswererError::Kind::noRecentObservations) {
            co_return WarmingUp{kWarmingUpMessage};
        }
    } catch (const std::exception&) {
        // The database, the model or the queue failed: the user only learns that it is not ready.
    }
    co_return FailedSoft{kFailedSoftMessage};
}

}  // namespace orvalen::status
