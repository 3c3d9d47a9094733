// StoreTestDatabase.h: a real database file for store tests: ~/.orvalen/orvalen.db in a temporary
// home, migrated with the migrations that ship, and a raw connection of the test's own for setting
// up odd states and reading back what the stores wrote.
#pragma once

#include <Store/MigrationRunner.h>
#include <Store/FrameStore.port.h>

#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvalen::store::testing {

// The migrations folder staged beside the test binary.
inline std::string shippedMigrationsDir() {
    const std::optional<std::string> dir = MigrationRunner::resolveMigrationsDir();
    if (!dir) {
        throw std::runtime_error("no migrations folder staged beside the test binary");
    }
    return *dir;
}

// A raw connection for the test's own statements. Throws with SQLite's message on any failure.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            throw std::runtime_error("open failed: " + std::string(sqlite3_errmsg(handle_)));
        }
        sqlite3_busy_timeout(handle_, 5000);
    }
    ~RawDatabase() { sqlite3_close_v2(handle_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    sqlite3* handle() const { return handle_; }

    void exec(const std::string& sql) const {
        std::string message;
        if (sqlitesupport::execute(handle_, sql.c_str(), message) != SQLITE_OK) {
            throw std::runtime_error(message + " in: " + sql);
        }
    }

    // Column 0 of the first row, as text; nullopt for NULL or no row.
    std::optional<std::string> text(const std::string& sql) const {
        sqlitesupport::Statement statement = prepare(sql);
        const int result = statement.step();
        if (result == SQLITE_ROW) {
            return statement.columnOptionalText(0);
        }
        if (result != SQLITE_DONE) {
            throw std::runtime_error(sqlitesupport::errorMessage(handle_) + " in: " + sql);
        }
        return std::nullopt;
    }

    std::int64_t integer(const std::string& sql) const {
        const std::optional<std::string> value = text(sql);
        return value ? std::stoll(*value) : 0;
    }

    // Every row's column 0 as text, joined with ",".
    std::string column(const std::string& sql) const {
        sqlitesupport::Statement statement = prepare(sql);
        std::string joined;
        while (statement.step() == SQLITE_ROW) {
            joined += (joined.empty() ? "" : ",") + statement.columnOptionalText(0).value_or("NULL");
        }
        return joined;
    }

private:
    sqlitesupport::Statement prepare(const std::string& sql) const {
        sqlitesupport::Statement statement;
        if (statement.prepare(handle_, sql.c_str()) != SQLITE_OK) {
            throw std::runtime_error(sqlitesupport::errorMessage(handle_) + " in: " + sql);
        }
        return statement;
    }

    sqlite3* handle_ = nullptr;
};

// A temporary home holding a database migrated to the shipped schema.
class MigratedDatabase {
public:
    MigratedDatabase() { MigrationRunner::run(path(), shippedMigrationsDir()); }

    std::string path() const { return (home_.orvalenFolder() / "orvalen.db").string(); }
    const orvalen::testing::TemporaryHome& home() const { return home_; }

private:
    orvalen::testing::TemporaryHome home_;
};

inline FrameMetadata frameAt(const std::string& id, double timestamp) {
    return {id, "1", "2025-03-07T14:05:09Z", timestamp, "/frames/" + id + ".jpg", "1f2e3d", 960, 540};
}

inline DbFrame claimedFrame(const std::string& id, double timestamp) {
    const FrameMetadata frame = frameAt(id, timestamp);
    return {frame.id,        frame.displayId, frame.capturedAt,
            frame.timestamp, frame.imagePath, frame.phash,
            frame.width,     frame.height,    0};
}

}  // namespace orvalen::store::testing
