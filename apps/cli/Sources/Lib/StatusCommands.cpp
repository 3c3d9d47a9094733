#include "StatusCommands.h"

#include <Lib/CLIError.h>

namespace orvalen::query {

// The health commands are parsed already; their answers come with the status reports.
int answer(const StatusCommand&, CommandContext&) {
    throw CLIError::unknownError("'status' is not available in this build.");
}

int answer(const SupportContextCommand&, CommandContext&) {
    throw CLIError::unknownError("'support-context' is not available in this build.");
}

int answer(const TopCommand&, CommandContext&) {
    throw CLIError::unknownError("'top' is not available in this build.");
}

}  // namespace orvalen::query
