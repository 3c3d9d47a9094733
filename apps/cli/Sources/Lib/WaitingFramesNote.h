// WaitingFramesNote.h: the note that the replies of the time-window commands and of search carry in
// "meta" under "note" when their window holds kept frames that analysis has not described yet
// (frames waiting with analyzed = 0; frames given up after three failures wait no more). Without it
// an agent that asks while analysis is not running gets an empty, successful reply and concludes
// that nothing happened. The key is optional: a reader that does not know it loses nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace orvalen::query {

// Waiting frames whose time lies in the window, both ends inclusive; an absent end leaves that
// side open. Throws DatabaseError (locked for a busy database).
std::int64_t countWaitingFrames(sqlite3* handle, std::optional<double> from, std::optional<double> to);

// The note for that many waiting frames; nullopt for none.
std::optional<std::string> waitingFramesNote(std::int64_t waitingFrames);

// Adds the note to the reply's "meta" when there is one.
void addWaitingFramesNote(nlohmann::json& reply, std::int64_t waitingFrames);

}  // namespace orvalen::query
