// MigrationRunner.cpp: see MigrationRunner.h. Log lines and error texts are read by people and by
// the support page, so they stay exactly as written here.
#include <Store/MigrationRunner.h>

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/EnvironmentValue.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/Utf8.h>
#include <OrvalenSQLiteSupport/UserVersion.h>
#include <Store/StoreConnection.h>

#include <sqlite3.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace orvalen::store {

namespace {

struct MigrationFile {
    std::int32_t version;
    std::string filename;
    std::string path;
};

struct CloseConnection {
    void operator()(sqlite3* handle) const { sqlite3_close(handle); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Runs SQL text; a failure is a connectionFailed carrying SQLite's message.
void exec(sqlite3* handle, const std::string& sql) {
    std::string message;
    if (sqlitesupport::execute(handle, sql.c_str(), message) != SQLITE_OK) {
        throw MigrationError::connectionFailed(message);
    }
}

// Runs SQL text where a failure must not hide the error being reported: logs it and goes on.
bool execNoThrow(sqlite3* handle, const std::string& sql) {
    std::string message;
    if (sqlitesupport::execute(handle, sql.c_str(), message) != SQLITE_OK) {
        log("[MigrationRunner] Warning: cleanup exec failed ('" + sql + "'): " + message);
        return false;
    }
    return true;
}

std::int32_t readCurrentVersion(sqlite3* handle) {
    sqlitesupport::Statement statement;
    if (statement.prepare(handle, "SELECT MAX(version) FROM _schema_version") != SQLITE_OK) {
        const std::string message = sqlitesupport::errorMessage(handle);
        if (message.find("no such table: _schema_version") != std::string::npos) {
            return 0;
        }
        throw MigrationError::connectionFailed("Failed to prepare version query: " + message);
    }
    const int result = statement.step();
    if (result == SQLITE_ROW) {
        return statement.columnIsNull(0) ? 0 : static_cast<std::int32_t>(statement.columnInt64(0));
    }
    if (result == SQLITE_DONE) {
        return 0;
    }
    throw MigrationError::connectionFailed("Failed to read schema version (rc=" + std::to_string(result) +
                                           "): " + sqlitesupport::errorMessage(handle));
}

// A file applied before a crash that struck between its COMMIT and its user_version update is
// recorded in _schema_version while user_version lags. Raise it to the recorded maximum; never
// lower it (a newer recorder may have set it higher).
void repairUserVersion(sqlite3* handle, std::int32_t currentVersion) {
    const sqlitesupport::UserVersion userVersion = sqlitesupport::readUserVersion(handle);
    if (userVersion.outcome != sqlitesupport::UserVersion::Outcome::value) {
        throw MigrationError::connectionFailed("Failed to read user_version: " + userVersion.message);
    }
    if (userVersion.version >= currentVersion) {
        return;
    }
    exec(handle, "PRAGMA user_version = " + std::to_string(currentVersion));
    log("[MigrationRunner] Repaired user_version: " + std::to_string(userVersion.version) + " → " +
        std::to_string(currentVersion));
}

std::vector<MigrationFile> loadMigrationFiles(const std::string& dir) {
    std::error_code error;
    if (!std::filesystem::exists(dir, error)) {
        throw MigrationError::directoryNotFound(dir);
    }
    std::vector<std::string> names;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
    } catch (const std::filesystem::filesystem_error& listingError) {
        throw MigrationError::directoryNotFound(dir + ": " + listingError.code().message());
    }

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(^(\d+)_.+\.sql$)"), 0, parseError, status));
    if (U_FAILURE(status)) {
        log(std::string("[MigrationRunner] Warning: Failed to compile migration filename regex: ") +
            u_errorName(status));
        return {};
    }

    std::vector<MigrationFile> files;
    for (const std::string& name : names) {
        status = U_ZERO_ERROR;
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);  // the matcher keeps a reference
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
        if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) {
            continue;
        }
        std::string digits;
        matcher->group(1, status).toUTF8String(digits);
        // \d also matches non-ASCII decimal digits; only ASCII digits make a version number.
        const std::optional<std::int64_t> number = parseInteger(digits);
        if (U_FAILURE(status) || !number || digits.front() == '+' || digits.front() == '-' ||
            *number > std::numeric_limits<std::int32_t>::max()) {
            continue;
        }
        files.push_back(
            {static_cast<std::int32_t>(*number), name, (std::filesystem::path(dir) / name).string()});
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const MigrationFile& a, const MigrationFile& b) { return a.version < b.version; });
    return files;
}

// Every failure after BEGIN rolls back, so the file's statements and its version row go together.
void applyMigration(sqlite3* handle, const MigrationFile& migration, const std::string& sql) {
    const std::string& filename = migration.filename;
    try {
        exec(handle, "BEGIN TRANSACTION");
    } catch (const MigrationError& error) {
        throw MigrationError::migrationFailed(filename,
                                              std::string("Could not begin transaction: ") + error.what());
    }
    std::string message;
    if (sqlitesupport::execute(handle, sql.c_str(), message) != SQLITE_OK) {
        execNoThrow(handle, "ROLLBACK");
        throw MigrationError::migrationFailed(filename, message);
    }
    {
        sqlitesupport::Statement insert;
        if (insert.prepare(handle, "INSERT INTO _schema_version (version) VALUES (?)") != SQLITE_OK) {
            message = sqlitesupport::errorMessage(handle);
            execNoThrow(handle, "ROLLBACK");
            throw MigrationError::migrationFailed(filename, "Failed to prepare version insert: " + message);
        }
        insert.bindInt64(1, migration.version);
        if (insert.step() != SQLITE_DONE) {
            message = sqlitesupport::errorMessage(handle);
            insert.finalize();
            execNoThrow(handle, "ROLLBACK");
            throw MigrationError::migrationFailed(filename, "Failed to insert version: " + message);
        }
    }
    try {
        exec(handle, "COMMIT");
    } catch (const MigrationError& error) {
        execNoThrow(handle, "ROLLBACK");
        throw MigrationError::migrationFailed(filename, std::string("Failed to commit: ") + error.what());
    }
    try {
        exec(handle, "PRAGMA user_version = " + std::to_string(migration.version));
    } catch (const MigrationError& error) {
        throw MigrationError::migrationFailed(
            filename, std::string("COMMIT succeeded but failed to set user_version: ") + error.what());
    }
}

}  // namespace

MigrationError::MigrationError(Kind kind, std::string message, std::string filename,
                               const std::string& description)
    : std::runtime_error(description),
      kind_(kind),
      message_(std::move(message)),
      filename_(std::move(filename)) {}

MigrationError MigrationError::connectionFailed(const std::string& message) {
    return {Kind::connectionFailed, message, "", "MigrationRunner: connection failed — " + message};
}

MigrationError MigrationError::migrationFailed(const std::string& filename, const std::string& error) {
    return {Kind::migrationFailed, error, filename,
            "MigrationRunner: migration '" + filename + "' failed — " + error};
}

MigrationError MigrationError::directoryNotFound(const std::string& path) {
    return {Kind::directoryNotFound, path, "",
            "MigrationRunner: migrations directory not found at '" + path + "'"};
}

std::optional<std::string> MigrationRunner::resolveMigrationsDir(const std::filesystem::path& resources,
                                                                 const Environment& environment) {
    if (!resources.empty()) {
        const std::filesystem::path bundled = resources / "migrations";
        std::error_code error;
        if (std::filesystem::exists(bundled, error)) {
            return bundled.string();
        }
    }
    std::optional<std::string> configured = settings::read(environment, settings::kMigrationsPath);
    if (configured && !configured->empty()) {
        return configured;
    }
    return std::nullopt;
}

MigrationResult MigrationRunner::run(const std::string& dbPath, const std::string& migrationsDir) {
    // The stores' connection: the same folder creation, pragmas and busy timeout. A failed open or
    // pragma is a connectionFailed with SQLite's message either way.
    OpenFailure failure;
    const Connection connection(openStoreConnection(dbPath, failure));  // closed on every way out
    if (!connection) {
        throw MigrationError::connectionFailed(failure.message);
    }
    sqlite3* handle = connection.get();

    const std::int32_t startVersion = readCurrentVersion(handle);
    log("[MigrationRunner] Current schema version: " + std::to_string(startVersion));
    repairUserVersion(handle, startVersion);

    const std::vector<MigrationFile> files = loadMigrationFiles(migrationsDir);
    std::vector<MigrationFile> pending;
    std::copy_if(files.begin(), files.end(), std::back_inserter(pending),
                 [&](const MigrationFile& file) { return file.version > startVersion; });
    if (pending.empty()) {
        log("[MigrationRunner] Database is up to date (version " + std::to_string(startVersion) + ")");
        return {{}, startVersion};
    }

    log("[MigrationRunner] Found " + std::to_string(pending.size()) + " pending migration(s). Applying...");
    MigrationResult result;
    for (const MigrationFile& migration : pending) {
        log("[MigrationRunner] Applying: " + migration.filename);
        const std::optional<std::string> sql = readFileContents(migration.path);
        if (!sql || !isValidUtf8(*sql)) {
            throw MigrationError::migrationFailed(migration.filename,
                                                  "Could not read file at " + migration.path);
        }
        applyMigration(handle, migration, *sql);
        result.applied.push_back(migration.filename);
        log("[MigrationRunner] Applied: " + migration.filename + " → version " +
            std::to_string(migration.version));
    }
    result.currentVersion = readCurrentVersion(handle);
    log("[MigrationRunner] Migrations complete. Schema version: " + std::to_string(result.currentVersion));
    return result;
}

}  // namespace orvalen::store
