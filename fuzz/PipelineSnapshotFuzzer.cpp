// PipelineSnapshotFuzzer.cpp: pipeline-status.json as any bytes, read, and written again when read
// (StatusFileRoundTrip.h).
#include "StatusFileRoundTrip.h"

#include <OrvalenStatusFiles/PipelineSnapshot.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvalen::fuzz::decodeAndEncodeAgain<orvalen::statusfiles::PipelineSnapshot>(data, size);
    return 0;
}
