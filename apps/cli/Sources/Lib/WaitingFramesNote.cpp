#include "WaitingFramesNote.h"

#include <OrvalenSQLiteSupport/Statement.h>

namespace orvalen::query {

std::int64_t countWaitingFrames(sqlite3* handle, std::optional<double> from, std::optional<double> to) {
    // Answered by the partial index of waiting frames.
    std::string sql = "SELECT COUNT(*) FROM frames WHERE analyzed = 0";
    if (from) {
        sql += " AND timestamp >= ?1";
    }
    if (to) {
        sql += " AND timestamp <= ?2";
    }
    sqlitesupport::Statement statement(handle, sql);
    if (from) {
        statement.bindDouble(1, *from);
    }
    if (to) {
        statement.bindDouble(2, *to);
    }
    return statement.nextRow() ? statement.columnInt64(0) : 0;
}

std::optional<std::string> waitingFramesNote(std::int64_t waitingFrames) {
    if (waitingFrames <= 0) {
        return std::nullopt;
    }
    const bool one = waitingFrames == 1;
    return std::to_string(waitingFrames) + (one ? " screenshot" : " screenshots") + " kept in this window " +
           (one ? "waits" : "wait") + " for analysis: analysis has not described " + (one ? "it" : "them") +
           " yet, so this reply cannot show " + (one ? "it" : "them") +
           ". Run orvalen-query status --json to see whether analysis is running.";
}

void addWaitingFramesNote(nlohmann::json& reply, std::int64_t waitingFrames) {
    if (const auto note = waitingFramesNote(waitingFrames)) {
        reply["meta"]["note"] = *note;
    }
}

}  // namespace orvalen::query
