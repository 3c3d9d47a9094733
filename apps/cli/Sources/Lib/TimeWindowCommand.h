// TimeWindowCommand.h: answers today (the default), yesterday, this-week, last-active-day,
// recent --since and range --from --to with the moments of the recent-work timeline.
#pragma once

#include <Lib/Command.h>
#include <Lib/CommandContext.h>
#include <Lib/TimePresets.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>

namespace orvalen::query {

// The window of the command. Throws CLIError (INVALID_TIME_RANGE) or, for last-active-day,
// DatabaseError from the newest observation's query.
TimeRange chooseWindow(const RecentCommand& command, const sqlitesupport::SQLiteReadConnection& connection,
                       double now, const LocalCalendar& calendar);

int answer(const RecentCommand& command, CommandContext& context);

}  // namespace orvalen::query
