// PipeWireClients.h: the processes that the session's PipeWire has as clients now, as the daemon
// itself knows them (the process id it took from each client's socket). A portal back end that
// serves screen casts holds a connection to PipeWire for as long as it runs; one that PipeWire does
// not list has lost it (xdg-desktop-portal-wlr 0.7 does not connect to a PipeWire that restarted),
// and every screen cast it is asked for can only fail.
//
// A connection of its own, made and closed per call, on the caller's thread; takes a few
// milliseconds. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace orvalen::platform {

// The process ids, or none when PipeWire does not answer within `deadline` (or cannot be reached).
std::optional<std::set<std::int64_t>> pipeWireClientProcesses(std::chrono::milliseconds deadline);

}  // namespace orvalen::platform
