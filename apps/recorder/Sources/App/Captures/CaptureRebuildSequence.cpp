// CaptureRebuildSequence.cpp: a flag for the running rebuild and one for each kind remembered.
#include "CaptureRebuildSequence.h"

namespace orvalen::app {

bool CaptureRebuildSequence::begin(Rebuild rebuild) {
    if (!running_) {
        running_ = true;
        return true;
    }
    if (rebuild == Rebuild::pipelineStart) {
        pipelineStartWaiting_ = true;
    } else {
        displayChangeWaiting_ = true;
    }
    return false;
}

std::optional<CaptureRebuildSequence::Rebuild> CaptureRebuildSequence::next() {
    if (pipelineStartWaiting_) {
        pipelineStartWaiting_ = false;
        displayChangeWaiting_ = false;
        return Rebuild::pipelineStart;
    }
    if (displayChangeWaiting_) {
        displayChangeWaiting_ = false;
        return Rebuild::displayChange;
    }
    running_ = false;
    return std::nullopt;
}

}  // namespace orvalen::app
