// BridgeFailureReportFile.h: the recorder's side of ~/.orvalen/last-bridge-error.json (the form is
// OrvalenStatusFiles/BridgeFailureReport.h). The bridge adapter writes a report at each handled
// start-up failure and clears it at the next successful start-up; nothing else writes or deletes it.
#pragma once

#include <OrvalenFoundation/Environment.h>
#include <OrvalenStatusFiles/BridgeFailureReport.h>

namespace orvalen::bridge {

// Replaces the file at once (a reader never sees half a report), creating ~/.orvalen if missing.
// Throws statusfiles::BridgeFailureReportError (or HomeFolderError); a failed write leaves any
// earlier report whole.
void writeBridgeFailureReport(const statusfiles::BridgeFailureReport& report,
                              const Environment& environment = processEnvironment());

// Deletes the file; every failure, a missing file included, is ignored.
void clearBridgeFailureReport(const Environment& environment = processEnvironment());

}  // namespace orvalen::bridge
