#include "StatusCommands.h"

#include <Lib/OperationalStatusQuery.sqlite.adapter.h>
#include <Lib/StatusReport.h>
#include <Lib/StatusUseCase.h>
#include <Lib/SupportContextQuery.sqlite.adapter.h>
#include <Lib/SupportContextResponse.h>
#include <Lib/SupportContextUseCase.h>
#include <Lib/TailLog.file.adapter.h>
#include <Lib/TerminalText.h>
#include <Lib/TopMonitor.h>

#include <OrvalenFoundation/HomeFolder.h>

#include <unistd.h>

namespace orvalen::query {

namespace {

constexpr std::int64_t kSupportWindowSeconds = 7200;
constexpr std::size_t kSupportObservationLimit = 5;

// The recorder's places under the home folder, with the database the command has opened.
StatusLocations statusLocations(const CommandContext& context) {
    StatusLocations locations = StatusLocations::fromHome(resolveHomeFolder());
    locations.database = context.databasePath.value_or(sqlitesupport::SQLiteReadConnection::defaultPath());
    return locations;
}

}  // namespace

int answer(const StatusCommand& command, CommandContext& context) {
    // The connection stays open until the reply is written: the metrics query holds its handle.
    const auto connection = context.openConnection();
    SQLiteOperationalStatusQuery metrics(*connection, context.now);
    FileTailLogPort tail;
    const StatusData data = StatusUseCase(&metrics, &tail, statusLocations(context), context.now).execute();
    if (!command.jsonFlag && ::isatty(::fileno(context.output.out)) != 0) {
        // The report carries the logs' and the database's text as it is: none of it may steer the terminal.
        return writeText(context.output.out, escapeControlCharacters(formatHumanStatus(data))) ? 0 : 1;
    }
    return context.reply(makeStatusResponse(data, context.calendar.zoneIdentifier()));
}

int answer(const SupportContextCommand&, CommandContext& context) {
    const auto connection = context.openConnection();
    SQLiteSupportContextQuery observations(*connection);
    const auto now =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(context.now)));
    const SupportContextSnapshot snapshot =
        SupportContextUseCase(observations).execute(kSupportWindowSeconds, kSupportObservationLimit, now);
    SQLiteOperationalStatusQuery metrics(*connection, context.now);
    const StatusData data = StatusUseCase(&metrics, nullptr, statusLocations(context), context.now).execute();
    return context.reply(makeSupportContextResponse(snapshot, data, context.calendar));
}

int answer(const TopCommand&, CommandContext& context) {
    runTopCommand(context.output.out);
    return 0;
}

}  // namespace orvalen::query
