// CachedFirstQuestionAnswer.h: the first question's answer in the form the Trust Console shows it:
// the answer text, the observations it rests on as display texts, and the time span they cover.
// The onboarding probe builds it (OnboardingFirstQuestionProbe); the console's view model keeps the
// one its background probe found. Plain values with memberwise equality.
#pragma once

#include <string>
#include <vector>

namespace orvalen::status {

// One observation the answer rests on, as the answer page lists it.
struct FirstQuestionEvidenceItem {
    std::string id;             // the observation's id, which identifies the item
    std::string timestampText;  // the locale's short date and short time
    std::string description;
    std::string appsText;  // "Apps: Xcode, Safari", or empty when the observation names none

    friend bool operator==(const FirstQuestionEvidenceItem&, const FirstQuestionEvidenceItem&) = default;
};

struct CachedFirstQuestionAnswer {
    std::string question;  // the question actually asked
    std::string answer;
    std::vector<FirstQuestionEvidenceItem> evidence;  // oldest first
    std::string timeSpanText;                         // "since 2:05 PM", "between … and …", or empty

    friend bool operator==(const CachedFirstQuestionAnswer&, const CachedFirstQuestionAnswer&) = default;
};

}  // namespace orvalen::status
