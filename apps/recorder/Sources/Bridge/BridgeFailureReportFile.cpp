// BridgeFailureReportFile.cpp: see BridgeFailureReportFile.h.
#include "BridgeFailureReportFile.h"

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/HomeFolder.h>

#include <filesystem>
#include <system_error>

namespace orvalen::bridge {

using statusfiles::BridgeFailureReport;
using statusfiles::BridgeFailureReportError;

void writeBridgeFailureReport(const BridgeFailureReport& report, const Environment& environment) {
    const auto path = BridgeFailureReport::reportPath(environment);
    const auto bytes = report.encode();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw BridgeFailureReportError("cannot create " + path.parent_path().string() + ": " +
                                       error.message());
    }
    try {
        writeFileAtomically(path, bytes);
    } catch (const AtomicWriteError& writeError) {
        throw BridgeFailureReportError(writeError.what());
    }
}

void clearBridgeFailureReport(const Environment& environment) {
    try {
        std::error_code ignored;
        std::filesystem::remove(BridgeFailureReport::reportPath(environment), ignored);
    } catch (const HomeFolderError&) {
    }
}

}  // namespace orvalen::bridge
