// RecorderDatabase.h: a recorder database for readers' tests, made with the real migrations from
// <resources>/migrations (applied in file order, user_version set to the highest number, WAL mode)
// and filled row by row, as the recorder's stores would. Readers' tests use it to build fixtures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;

namespace orvalen::testing {

class RecorderDatabase {
public:
    // Creates the file (and its folder) and migrates it; a migrations folder may be given.
    explicit RecorderDatabase(const std::filesystem::path& path,
                              std::optional<std::filesystem::path> migrations = std::nullopt);
    ~RecorderDatabase();
    RecorderDatabase(const RecorderDatabase&) = delete;
    RecorderDatabase& operator=(const RecorderDatabase&) = delete;

    sqlite3* handle() const { return handle_; }
    // Throws std::runtime_error with SQLite's message.
    void exec(const std::string& sql) const;

    void insertFrame(const std::string& id, double timestamp, int analyzed = 1) const;
    // apps: the stored JSON text, or nullopt for NULL.
    void insertObservation(const std::string& id, const std::optional<std::string>& frameId, double timestamp,
                           const std::optional<std::string>& description,
                           const std::optional<std::string>& apps = "[]",
                           const std::optional<std::string>& imagePath = std::nullopt,
                           const std::optional<std::string>& recordingId = std::nullopt) const;
    void insertEntity(const std::string& observationId, const std::string& kind,
                      const std::string& value) const;
    void setUserVersion(int version) const;

private:
    sqlite3* handle_ = nullptr;
};

}  // namespace orvalen::testing
