#include "RecorderDatabase.h"

#include <OrvalenFoundation/ResourceFolder.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sqlite3.h>

namespace orvalen::testing {

namespace {

void bindOptional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
    if (text) {
        sqlite3_bind_text(statement, index, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

class Prepared {
public:
    Prepared(sqlite3* handle, const char* sql) : handle_(handle) {
        if (sqlite3_prepare_v2(handle, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(handle));
        }
    }
    ~Prepared() { sqlite3_finalize(statement_); }
    sqlite3_stmt* get() const { return statement_; }
    void run() const {
        if (sqlite3_step(statement_) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(handle_));
        }
    }

private:
    sqlite3* handle_;
    sqlite3_stmt* statement_ = nullptr;
};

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
    Prepared statement(
        handle_,
        "INSERT INTO frames (id, display_id, captured_at, timestamp, image_path, phash, width, "
        "height, analyzed) VALUES (?, '1', '', ?, '/tmp/f.jpg', '0', 960, 540, ?)");
    sqlite3_bind_text(statement.get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(statement.get(), 2, timestamp);
    sqlite3_bind_int(statement.get(), 3, analyzed);
    statement.run();
}

void RecorderDatabase::insertObservation(const std::string& id, const std::optional<std::string>& frameId,
                                         double timestamp, const std::optional<std::string>& description,
                                         const std::optional<std::string>& apps,
                                         const std::optional<std::string>& imagePath,
                                         const std::optional<std::string>& recordingId) const {
    Prepared statement(
        handle_,
        "INSERT INTO observations (id, frame_id, timestamp, vlm_description, apps, image_path, "
        "recording_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
    sqlite3_bind_text(statement.get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
    bindOptional(statement.get(), 2, frameId);
    sqlite3_bind_double(statement.get(), 3, timestamp);
    bindOptional(statement.get(), 4, description);
    bindOptional(statement.get(), 5, apps);
    bindOptional(statement.get(), 6, imagePath);
    bindOptional(statement.get(), 7, recordingId);
    statement.run();
}

void RecorderDatabase::insertEntity(const std::string& observationId, const std::string& kind,
                                    const std::string& value) const {
    Prepared statement(handle_,
                       "INSERT OR IGNORE INTO observation_entities (entity_id, observation_id, entity_kind, "
                       "entity_value) VALUES (lower(hex(randomblob(16))), ?, ?, ?)");
    sqlite3_bind_text(statement.get(), 1, observationId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 2, kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 3, value.c_str(), -1, SQLITE_TRANSIENT);
    statement.run();
}

void RecorderDatabase::setUserVersion(int version) const {
    exec("PRAGMA user_version = " + std::to_string(version));
}

}  // namespace orvalen::testing
