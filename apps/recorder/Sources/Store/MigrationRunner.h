// MigrationRunner.h: brings the database schema up to date before any store opens. Applies the
// numbered files "<number>_<name>.sql" of the migrations folder whose number is above the current
// version, each in one transaction together with its _schema_version row, then raises
// PRAGMA user_version (what the stores and readers check) to that number.
//
// The current version is MAX(_schema_version.version), 0 without rows or table. A crash between a
// file's COMMIT and its user_version update leaves user_version behind; the next run raises it to
// the recorded maximum, so the stores do not refuse an up-to-date database for good.
//
// Stateless: every run opens and closes its own connection. Called once, synchronously, by the
// recorder's start-up.
#pragma once

#include <OrvalenFoundation/Environment.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::store {

class MigrationError : public std::runtime_error {
public:
    enum class Kind { connectionFailed, migrationFailed, directoryNotFound };

    // "MigrationRunner: connection failed — <message>"
    static MigrationError connectionFailed(const std::string& message);
    // "MigrationRunner: migration '<filename>' failed — <error>"
    static MigrationError migrationFailed(const std::string& filename, const std::string& error);
    // "MigrationRunner: migrations directory not found at '<path>'"
    static MigrationError directoryNotFound(const std::string& path);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }    // connectionFailed
    const std::string& filename() const { return filename_; }  // migrationFailed
    const std::string& error() const { return message_; }      // migrationFailed
    const std::string& path() const { return message_; }       // directoryNotFound

private:
    MigrationError(Kind kind, std::string message, std::string filename, const std::string& description);
    Kind kind_;
    std::string message_;
    std::string filename_;
};

struct MigrationResult {
    std::vector<std::string> applied;  // file names applied by this run, in order
    std::int32_t currentVersion = 0;   // the version after the run
};

class MigrationRunner {
public:
    // <resources>/migrations when it exists; otherwise ORVALEN_MIGRATIONS_PATH as given when set and
    // not empty (not checked); otherwise nullopt.
    static std::optional<std::string> resolveMigrationsDir(
        const std::filesystem::path& resources = resourceFolder(),
        const Environment& environment = processEnvironment());

    // Throws MigrationError, or std::filesystem::filesystem_error when the database's folder cannot
    // be created. A failing file stops the run; files applied before it stay applied.
    static MigrationResult run(const std::string& dbPath, const std::string& migrationsDir);
};

}  // namespace orvalen::store
