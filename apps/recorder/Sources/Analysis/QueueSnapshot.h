// QueueSnapshot.h: the inference queue's state as the pipeline monitor samples it every 2 seconds.
// A copy taken on the queue's strand; it never changes afterwards.
#pragma once

#include <string>

namespace orvalen::analysis {

struct QueueSnapshot {
    int depth = 0;     // waiting jobs of every priority; low ones count only here
    int realtime = 0;  // waiting frame batches
    int normal = 0;
    int critical = 0;
    std::string currentJobLabel;  // "" when no job runs
    bool isProcessing = false;
    long long realtimeStreak = 0;  // realtime jobs picked in a row
    bool circuitOpen = false;

    friend bool operator==(const QueueSnapshot&, const QueueSnapshot&) = default;
};

// For test failure messages and traces: "depth=4 realtime=1 ... circuitOpen=false".
std::string describe(const QueueSnapshot& snapshot);

}  // namespace orvalen::analysis
