#include "TimeWindowCommand.h"

#include <Lib/CLIError.h>
#include <Lib/OperationalStatusQuery.sqlite.adapter.h>
#include <Lib/RecentResponse.h>
#include <Lib/WaitingFramesNote.h>
#include <RecentWorkTimeline/ObservationTimeline.sqlite.adapter.h>
#include <RecentWorkTimeline/RecentWorkTimelineUseCase.h>

#include <cstdint>
#include <optional>

namespace orvalen::query {

TimeRange chooseWindow(const RecentCommand& command, const sqlitesupport::SQLiteReadConnection& connection,
                       double now, const LocalCalendar& calendar) {
    if (!command.preset) {
        return command.since ? TimePresets::recent(*command.since, now) : TimePresets::today(now, calendar);
    }
    const std::string& preset = *command.preset;
    if (preset == "today") {
        return TimePresets::today(now, calendar);
    }
    if (preset == "yesterday") {
        return TimePresets::yesterday(now, calendar);
    }
    if (preset == "this-week") {
        return TimePresets::thisWeek(now, calendar);
    }
    if (preset == "last-active-day") {
        SQLiteOperationalStatusQuery statusQuery(connection, now);
        const std::optional<std::int64_t> lastObservationAt = statusQuery.getLastObservationAt();
        if (!lastObservationAt) {
            return TimePresets::today(now, calendar);
        }
        return TimePresets::lastActiveDay(static_cast<double>(*lastObservationAt), calendar);
    }
    if (preset == "range") {
        if (!command.rangeFrom || !command.rangeTo) {
            throw CLIError::invalidTimeRange(
                "'range' requires --from and --to flags. Usage: range --from 2026-04-01 --to 2026-04-07");
        }
        return TimePresets::range(*command.rangeFrom, *command.rangeTo, calendar);
    }
    throw CLIError::invalidTimeRange("Unknown preset '" + preset + "'.");
}

int answer(const RecentCommand& command, CommandContext& context) {
    // The connection opens before the window is chosen: a missing or old database is reported
    // before an invalid window.
    const auto connection = context.openConnection();
    const TimeRange window = chooseWindow(command, *connection, context.now, context.calendar);
    recentworktimeline::SQLiteObservationTimeline timeline(connection);
    recentworktimeline::RecentWorkTimelineUseCase useCase(timeline, 300);
    const auto moments = useCase.execute(window.from, window.to);
    nlohmann::json reply = makeRecentResponse(moments, window, command.images, command.compact, command.limit,
                                              context.now, context.calendar);
    addWaitingFramesNote(reply, countWaitingFrames(connection->handle(), window.from, window.to));
    return context.reply(reply);
}

}  // namespace orvalen::query
