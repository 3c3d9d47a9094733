// QueryTool.h: one run of orvalen-query, from the raw process arguments to the exit status: the
// manifest, the scan of the arguments, the choice of the command and its dispatch. Every error
// ends as one error envelope on standard output and status 1.
#pragma once

#include <Lib/Output.h>

#include <OrvalenFoundation/Clock.h>

#include <string>
#include <vector>

namespace orvalen::query {

// arguments: the process arguments, the program path first. Returns the exit status.
int runCLI(const std::vector<std::string>& arguments, Output& output, const Clock& clock);

}  // namespace orvalen::query
