// CaptureRebuildSequence.h: one rebuild of the captures at a time. A pipeline start and a display
// change both stop every capture and start new ones, with awaits in between; two of them running
// together would leave two sets of captures recording. So a rebuild that arrives while another runs
// is remembered and run once that one has ended, and several that arrive meanwhile are run once:
// a remembered pipeline start enumerates the displays anew itself, so it also covers a display
// change remembered with it.
//
// Main actor only; plain bookkeeping, the delegate runs the rebuilds.
#pragma once

#include <optional>

namespace orvalen::app {

class CaptureRebuildSequence {
public:
    enum class Rebuild { pipelineStart, displayChange };

    // True: nothing runs, so `rebuild` runs now. False: another runs; `rebuild` is remembered.
    bool begin(Rebuild rebuild);
    // The running rebuild has ended. Returns the remembered one to run now, which then counts as
    // running (a pipeline start before a display change), or nullopt when none is left.
    std::optional<Rebuild> next();
    bool isRunning() const { return running_; }

private:
    bool running_ = false;
    bool pipelineStartWaiting_ = false;
    bool displayChangeWaiting_ = false;
};

}  // namespace orvalen::app
