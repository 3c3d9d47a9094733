// StatusFixtureDatabase.h: a real ~/.orvalen/orvalen.db for the health commands' tests, made by the
// recorder's own migrations (the staged share/orvalen/migrations), with frames and observations
// inserted at chosen times.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sqlite3.h>

namespace orvalen::testing {

class StatusFixtureDatabase {
public:
    // Creates the file at `path` with every migration applied and user_version 24.
    explicit StatusFixtureDatabase(const std::filesystem::path& path);
    ~StatusFixtureDatabase();
    StatusFixtureDatabase(const StatusFixtureDatabase&) = delete;
    StatusFixtureDatabase& operator=(const StatusFixtureDatabase&) = delete;

    // analyzed: 0 waiting, 1 analysed.
    void addFrame(const std::string& id, double timestamp, int analyzed);
    // nullopt description or apps are stored as NULL.
    void addObservation(const std::string& id, const std::optional<std::string>& frameId, double timestamp,
                        const std::optional<std::string>& description,
                        const std::optional<std::string>& appsJson = std::string("[]"));
    void exec(const std::string& sql);
    // Closes the connection, so the file is left exactly as the tests made it.
    void close();

private:
    sqlite3* handle_ = nullptr;
};

}  // namespace orvalen::testing
