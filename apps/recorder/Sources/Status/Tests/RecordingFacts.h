// RecordingFacts.h: the facts of a recorder that records one display with analysis ready, where the
// tests of the recorder's state and its surfaces start before they change one fact.
#pragma once

#include <Status/RecorderState.h>

#include <functional>

namespace orvalen::status::testing {

inline RecorderFacts recordingFacts() {
    RecorderFacts facts;
    facts.startUpReachedCapture = true;
    facts.access = RecorderFacts::Access::granted;
    facts.captures = 1;
    facts.runtime = RecorderFacts::Runtime::ready;
    facts.analysisStarted = true;
    facts.bridgeReady = true;
    return facts;
}

// The state of those facts after `change`.
inline RecorderState recordingStateWith(const std::function<void(RecorderFacts&)>& change) {
    RecorderFacts facts = recordingFacts();
    change(facts);
    return recorderState(facts);
}

}  // namespace orvalen::status::testing
