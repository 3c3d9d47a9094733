// Output.h: how orvalen-query writes: one JSON envelope per run on standard output ("ok",
// "api_version" 2, "data", "error", "meta"), pretty-printed with sorted keys and a line feed;
// the usage text and "Failed to serialize JSON" on standard error. Invalid UTF-8 from the
// database is written as U+FFFD, so serialising cannot fail; a failed write can, and makes the
// run end with status 1.
#pragma once

#include <OrvalenTime/LocalCalendar.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalen::query {

constexpr int kApiVersion = 2;

struct Output {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// true when the reply and its line feed were written and flushed. Otherwise "Failed to serialize
// JSON" goes to standard error and the caller ends with status 1.
bool writeJSON(const nlohmann::json& reply, Output& output);

// Plain text as given (the version line, the manifest, the usage text); true when written.
bool writeText(std::FILE* stream, std::string_view text);

// The error envelope: "ok" false, "data" and "meta" null, "error" with code, message and the
// instant in UTC. The caller ends the run with status 1.
void outputErrorJSON(const std::string& code, const std::string& message, double now, Output& output);

// The success envelope around a command's data and meta.
nlohmann::json successEnvelope(nlohmann::json data, nlohmann::json meta);

// "timezone", "current_date" and "current_datetime", which every time-window, search and entities
// reply carries in "meta".
nlohmann::json sharedMeta(double now, const LocalCalendar& calendar);

}  // namespace orvalen::query
