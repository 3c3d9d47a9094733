// BridgeFailureReportFuzzer.cpp: last-bridge-error.json as any bytes, read, and written again when
// read (StatusFileRoundTrip.h).
#include "StatusFileRoundTrip.h"

#include <OrvalenStatusFiles/BridgeFailureReport.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvalen::fuzz::decodeAndEncodeAgain<orvalen::statusfiles::BridgeFailureReport>(data, size);
    return 0;
}
