#include "QueryTool.h"

#include <Lib/CLIError.h>
#include <Lib/Command.h>
#include <Lib/CommandContext.h>
#include <Lib/CommandParser.h>
#include <Lib/EntityAggregationCommand.h>
#include <Lib/FullTextSearchCommand.h>
#include <Lib/StatusCommands.h>
#include <Lib/TimeWindowCommand.h>
#include <Lib/UsageText.h>

namespace orvalen::query {

namespace {

int answer(const HelpCommand&, CommandContext& context) {
    return writeText(context.output.err, kUsageText) ? 0 : 1;
}

int answer(const VersionCommand&, CommandContext& context) {
    return writeText(context.output.out, versionLine()) ? 0 : 1;
}

int writeError(std::exception_ptr error, CommandContext& context) {
    const CLIError cliError = toCLIError(error);
    outputErrorJSON(cliError.code(), cliError.message(), context.now, context.output);
    return 1;
}

}  // namespace

int runCLI(const std::vector<std::string>& arguments, Output& output, const Clock& clock) {
    const std::vector<std::string> args(arguments.empty() ? arguments.begin() : std::next(arguments.begin()),
                                        arguments.end());
    if (wantsManifest(args)) {
        return writeText(output.out, kCommandManifest) ? 0 : 1;
    }
    const LocalCalendar calendar;
    CommandContext context{output, clock.secondsSince1970(), calendar, std::nullopt};
    try {
        const Command command = parseCommand(args, scanArguments(args), context.now, calendar);
        return std::visit([&context](const auto& chosen) { return answer(chosen, context); }, command);
    } catch (...) {
        return writeError(std::current_exception(), context);
    }
}

}  // namespace orvalen::query
