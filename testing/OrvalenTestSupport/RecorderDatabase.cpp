#include "RecorderDatabase.h"

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenSQLiteSupport/Statement.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sqlite3.h>

namespace orvalen::testing {

namespace {

void bindOptional(sqlitesupport::Statement& statement, int index, const std::optional<std::string>& text) {
    if (text) {
        statement.bindText(index, *text);
    } else {
        statement.bindNull(index);
    }
}

// Runs a statement that returns no rows; throws std::runtime_error with SQLite's message.
void run(sqlite3* handle, sqlitesupport::Statement& statement) {
    if (statement.step() != SQLITE_DONE) {
        throw std::runtime_error(sqlitesupport::errorMessage(handle));
    }
}

}  // namespace

RecorderDatabase::RecorderDatabase(const std::filesystem::path& path,
                                   std::optional<std::filesystem::path> migrations) {
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open(path.c_str(), &handle_) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path.string());
    }
    exec("PRAGMA journal_mode = WAL");
    const std::filesystem::path folder = migrations ? *migrations : resourceFolder() / "migrations";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".sql") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    int highest = 0;
    for (const auto& file : files) {
        std::ifstream stream(file);
        std::stringstream text;
        text << stream.rdbuf();
        exec("BEGIN; " + text.str() + "\nCOMMIT;");
        highest = std::max(highest, std::stoi(file.filename().string()));
    }
    setUserVersion(highest);
}

RecorderDatabase::~RecorderDatabase() {
    sqlite3_close(handle_);
}

void RecorderDatabase::exec(const std::string& sql) const {
    char* message = nullptr;
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

void RecorderDatabase::insertFrame(const std::string& id, double timestamp, int analyzed) const {
    sqlitesupport::Statement statement(
        handle_,
        "INSERT INTO frames (id, display_id, captured_at, timestamp, image_path, phash, width, "
        "height, analyzed) VALUES (?, '1', '', ?, '/tmp/f.jpg', '0', 960, 540, ?)");
    statement.bindText(1, id);
    statement.bindDouble(2, timestamp);
    statement.bindInt64(3, analyzed);
    run(handle_, statement);
}

void RecorderDatabase::insertObservation(const std::string& id, const std::optional<std::string>& frameId,
                                         double timestamp, const std::optional<std::string>& description,
                                         const std::optional<std::string>& apps,
                                         const std::optional<std::string>& imagePath,
                                         const std::optional<std::string>& recordingId) const {
    sqlitesupport::Statement statement(
        handle_,
        "INSERT INTO observations (id, frame_id, timestamp, vlm_description, apps, image_path, "
        "recording_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
    statement.bindText(1, id);
    bindOptional(statement, 2, frameId);
    statement.bindDouble(3, timestamp);
    bindOptional(statement, 4, description);
    bindOptional(statement, 5, apps);
    bindOptional(statement, 6, imagePath);
    bindOptional(statement, 7, recordingId);
    run(handle_, statement);
}

void RecorderDatabase::insertEntity(const std::string& observationId, const std::string& kind,
                                    const std::string& value) const {
    sqlitesupport::Statement statement(
        handle_,
        "INSERT OR IGNORE INTO observation_entities (entity_id, observation_id, "
        "entity_kind, entity_value) VALUES (lower(hex(randomblob(16))), ?, ?, ?)");
    statement.bindText(1, observationId);
    statement.bindText(2, kind);
    statement.bindText(3, value);
    run(handle_, statement);
}

void RecorderDatabase::setUserVersion(int version) const {
    exec("PRAGMA user_version = " + std::to_string(version));
}

}  // namespace orvalen::testing
