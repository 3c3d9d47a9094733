// FirstQuestionTexts.h: the display texts of a first-question answer: each evidence observation as
// a list item with its local date and time, and the time span the evidence covers. Dates and times
// follow the short styles of the user's locale in the local time zone (LocalShortTimeFormatter,
// LocalCalendar); tests give both. One thread at a time.
#pragma once

#include <FirstQuestion/CachedFirstQuestionAnswer.h>
#include <FirstQuestion/OnboardingRecentWorkAnswerer.h>

#include <OrvalenTime/LocalCalendar.h>
#include <OrvalenTime/LocalShortTimeFormatter.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalen::status {

class FirstQuestionTexts {
public:
    // The user's zone and locale.
    FirstQuestionTexts();
    // A given zone ("Europe/Berlin") and locale ("de_DE").
    FirstQuestionTexts(const std::string& zoneIdentifier, const std::string& localeIdentifier);

    // One item per observation, in the given order.
    std::vector<FirstQuestionEvidenceItem> evidenceItems(
        const std::vector<recentworktimeline::TimelineObservation>& observations) const;

    // "since <time>" when both instants fall on the same local day, else "between <date, time> and
    // <date, time>"; empty when either is missing.
    std::string formatTimeSpan(std::optional<double> from, std::optional<double> to) const;

    // The answer as the Trust Console keeps and shows it.
    CachedFirstQuestionAnswer cachedAnswer(const OnboardingRecentWorkAnswer& answer) const;

private:
    LocalShortTimeFormatter formatter_;
    LocalCalendar calendar_;
};

}  // namespace orvalen::status
