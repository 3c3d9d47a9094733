#include "StatusFixtureDatabase.h"

#include <OrvalenFoundation/ResourceFolder.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace orvalen::testing {

StatusFixtureDatabase::StatusFixtureDatabase(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open(path.c_str(), &handle_) != SQLITE_OK) {
        throw std::runtime_error("cannot create the fixture database");
    }
    // A fixture needs no durability; syncing every statement would make each test slow.
    exec("PRAGMA synchronous = OFF");
    std::vector<std::filesystem::path> migrations;
    for (const auto& entry : std::filesystem::directory_iterator(resourceFolder() / "migrations")) {
        if (entry.path().extension() == ".sql") {
            migrations.push_back(entry.path());
        }
    }
    std::sort(migrations.begin(), migrations.end());
    for (const auto& migration : migrations) {
        std::ifstream file(migration);
        std::ostringstream sql;
        sql << file.rdbuf();
        exec(sql.str());
    }
    exec("PRAGMA user_version = 24");
}

StatusFixtureDatabase::~StatusFixtureDatabase() {
    close();
}

void StatusFixtureDatabase::close() {
    sqlite3_close(handle_);
    handle_ = nullptr;
}

void StatusFixtureDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error("fixture SQL failed: " + text);
    }
}

void StatusFixtureDatabase::addFrame(const std::string& id, double timestamp, int analyzed) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(
        handle_,
        "INSERT INTO frames (id, display_id, captured_at, timestamp, image_path, phash, width, "
        "height, analyzed) VALUES (?, '1', 'fixture', ?, '/frames/x.jpg', 'ff', 960, 540, ?)",
        -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(statement, 2, timestamp);
    sqlite3_bind_int(statement, 3, analyzed);
    const int stepped = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (stepped != SQLITE_DONE) {
        throw std::runtime_error("fixture frame insert failed");
    }
}

void StatusFixtureDatabase::addObservation(const std::string& id, const std::optional<std::string>& frameId,
                                           double timestamp, const std::optional<std::string>& description,
                                           const std::optional<std::string>& appsJson) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle_,
                       "INSERT INTO observations (id, frame_id, timestamp, vlm_description, apps) "
                       "VALUES (?, ?, ?, ?, ?)",
                       -1, &statement, nullptr);
    const auto bindOptional = [statement](int index, const std::optional<std::string>& text) {
        if (text) {
            sqlite3_bind_text(statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement, index);
        }
    };
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    bindOptional(2, frameId);
    sqlite3_bind_double(statement, 3, timestamp);
    bindOptional(4, description);
    bindOptional(5, appsJson);
    const int stepped = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (stepped != SQLITE_DONE) {
        throw std::runtime_error("fixture observation insert failed");
    }
}

}  // namespace orvalen::testing
