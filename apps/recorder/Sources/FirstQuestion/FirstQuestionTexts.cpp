// FirstQuestionTexts.cpp: see FirstQuestionTexts.h.
#include "FirstQuestionTexts.h"

#include <chrono>

namespace orvalen::status {

namespace {

std::chrono::system_clock::time_point instantOf(double secondsSince1970) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(secondsSince1970)));
}

std::string appsText(const std::vector<std::string>& apps) {
    if (apps.empty()) {
        return {};
    }
    std::string text = "Apps: ";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        text += (i > 0 ? ", " : "") + apps[i];
    }
    return text;
}

}  // namespace

FirstQuestionTexts::FirstQuestionTexts() = default;

FirstQuestionTexts::FirstQuestionTexts(const std::string& zoneIdentifier, const std::string& localeIdentifier)
    : formatter_(zoneIdentifier, localeIdentifier), calendar_(zoneIdentifier, localeIdentifier) {}

std::vector<FirstQuestionEvidenceItem> FirstQuestionTexts::evidenceItems(
    const std::vector<recentworktimeline::TimelineObservation>& observations) const {
    std::vector<FirstQuestionEvidenceItem> items;
    items.reserve(observations.size());
    for (const auto& observation : observations) {
        items.push_back({observation.id, formatter_.formatWithDate(instantOf(observation.timestamp)),
                         observation.vlmDescription, appsText(observation.apps)});
    }
    return items;
}

std::string FirstQuestionTexts::formatTimeSpan(std::optional<double> from, std::optional<double> to) const {
    if (!from || !to) {
        return {};
    }
    if (calendar_.startOfDay(*from) == calendar_.startOfDay(*to)) {
        return "since " + formatter_.format(instantOf(*from));
    }
    return "between " + formatter_.formatWithDate(instantOf(*from)) + " and " +
           formatter_.formatWithDate(instantOf(*to));
}

CachedFirstQuestionAnswer FirstQuestionTexts::cachedAnswer(const OnboardingRecentWorkAnswer& answer) const {
    return {answer.question, answer.answer, evidenceItems(answer.evidence),
            formatTimeSpan(answer.fromTimestamp, answer.toTimestamp)};
}

}  // namespace orvalen::status
