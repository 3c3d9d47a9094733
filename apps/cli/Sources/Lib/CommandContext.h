// CommandContext.h: what every command's answer gets from the dispatch: where to write, the time
// the run started (read once), the user's calendar, and the opening of the read-only connection.
// A command answers through `int answer(const <Command>&, CommandContext&)` in its own file and
// returns the exit status; errors are thrown and written as the error envelope by the dispatch.
#pragma once

#include <Lib/Output.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <OrvalenTime/LocalCalendar.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace orvalen::query {

struct CommandContext {
    Output& output;
    double now = 0;
    const LocalCalendar& calendar;
    std::optional<std::filesystem::path> databasePath;  // nullopt: the default ~/.orvalen/orvalen.db

    std::shared_ptr<sqlitesupport::SQLiteReadConnection> openConnection() const {
        return std::make_shared<sqlitesupport::SQLiteReadConnection>(databasePath);
    }
    // 0 when the reply was written, 1 when writing failed.
    int reply(const nlohmann::json& envelope) { return writeJSON(envelope, output) ? 0 : 1; }
};

}  // namespace orvalen::query
