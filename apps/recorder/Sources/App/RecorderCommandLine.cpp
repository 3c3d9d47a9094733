#include "RecorderCommandLine.h"

#include <OrvalenFoundation/BuildStamp.h>

#include <algorithm>

namespace orvalen::app {

namespace {

constexpr const char* kRecorderUsageText =
    "orvalen \xE2\x80\x94 a private work memory of this computer's screens\n"
    "\n"
    "USAGE:\n"
    "  orvalen               Start the recorder, or open the window of the one already running\n"
    "  orvalen --help, -h    Show this help\n"
    "  orvalen --version     Show the version\n"
    "\n"
    "The recorder keeps everything in ~/.orvalen and reads its settings from ~/.orvalen/.env.\n"
    "Ask what it saw with orvalen-query (orvalen-query --help). Stop it from its tray menu\n"
    "(Quit Orvalen) or with: pkill -x orvalen\n";

bool hasArgument(const std::vector<std::string>& arguments, const char* word) {
    return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

}  // namespace

std::string recorderVersionLine() {
    return std::string("orvalen ") + buildVersion() + " (" + buildCommit() + ")\n";
}

std::optional<std::string> recorderInformationRequested(const std::vector<std::string>& arguments) {
    if (hasArgument(arguments, "--help") || hasArgument(arguments, "-h")) {
        return std::string(kRecorderUsageText);
    }
    if (hasArgument(arguments, "--version")) {
        return recorderVersionLine();
    }
    return std::nullopt;
}

}  // namespace orvalen::app
