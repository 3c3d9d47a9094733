// BridgeFailureReportFuzzer.cpp: last-bridge-error.json as any bytes. A text the reader accepts
// must survive the writer: encoding the report and reading it back gives the same report.
#include <OrvalenStatusFiles/BridgeFailureReport.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvalen::statusfiles::BridgeFailureReport;
    const auto report =
        BridgeFailureReport::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (report && BridgeFailureReport::decode(report->encode()) != report) {
        std::abort();
    }
    return 0;
}
