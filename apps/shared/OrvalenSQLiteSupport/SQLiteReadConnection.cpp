// SQLiteReadConnection.cpp: see SQLiteReadConnection.h.
#include "SQLiteReadConnection.h"

#include <OrvalenFoundation/FolderWritability.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenSQLiteSupport/UserVersion.h>
#include <OrvalenSchema/SchemaVersion.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <system_error>
#include <thread>

namespace orvalen::sqlitesupport {

namespace {

// Reads a JSON array of texts as it streams by: every observation row carries one, and building a
// document for each cost more than the rest of decoding the row. Any other value stops the parse.
class TextArrayReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::string> items;

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& text) override {
        if (!inArray_) {
            return false;
        }
        items.push_back(std::move(text));
        return true;
    }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override {
        if (inArray_) {
            return false;
        }
        inArray_ = true;
        return true;
    }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool inArray_ = false;
};

// "file:<path>?immutable=1", the path's bytes outside the unreserved ones and "/" percent-encoded
// ("?", "#" and "%" would end or change it).
std::string immutableUri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char character : path.string()) {
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) != 0 || byte == '/' || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            uri += character;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

SQLiteReadConnection::SQLiteReadConnection(std::optional<std::filesystem::path> path,
                                           std::chrono::milliseconds logRecoveryWait) {
    const std::filesystem::path location = path ? *path : defaultPath();
    std::error_code ignored;
    if (!std::filesystem::exists(location, ignored)) {
        throw DatabaseError::notFound(location.string());
    }
    // READWRITE without CREATE: SQLite must be able to join a WAL database (its -shm index), but it
    // must never make a database where there was none. In a folder that refuses writes (a read-only
    // disk) SQLite cannot make that index, and no recorder writes the file there either: it is read
    // as it stands, as of the recorder's last checkpoint.
    const bool readsAsItStands = whyFolderCannotBeWritten(location.parent_path()).has_value();
    const int opened = readsAsItStands
                           ? sqlite3_open_v2(immutableUri(location).c_str(), &handle_,
                                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                           : sqlite3_open_v2(location.c_str(), &handle_, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (opened != SQLITE_OK) {
            throw DatabaseError::connectionFailed(errorMessage(handle_));
        }
        // Closing the last connection of a WAL database would otherwise checkpoint the log into
        // the main file: a reader must leave the recorder's file as it found it.
        sqlite3_db_config(handle_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // The busy timeout comes first so that a recorder holding a lock makes every later step
        // wait, then answer "locked". schema_version reads the header and writes nothing; it is
        // the first statement that touches the file, so a non-database fails here with SQLite's
        // own "file is not a database".
        exec(handle_, "PRAGMA busy_timeout = 1000");
        exec(handle_, "PRAGMA query_only = ON");
        // Read through SQLite's own page cache, not a memory map: mapped pages count as resident, and
        // the kernel maps the neighbours of every page touched, so counting through an index of a
        // month of recording left 150 MB resident. The map made no command faster once every
        // statement reads through the indexes.
        exec(handle_, "PRAGMA mmap_size = 0");
        readSchemaVersion(logRecoveryWait);

        const UserVersion version = readUserVersion(handle_);
        if (version.outcome != UserVersion::Outcome::value) {
            if (isBusy(version.resultCode)) {
                throw DatabaseError::locked();
            }
            const bool prepareFailed = version.outcome == UserVersion::Outcome::prepareFailed;
            throw DatabaseError::queryFailed(std::string("Failed to ") +
                                             (prepareFailed ? "prepare" : "step") +
                                             " PRAGMA user_version: " + version.message);
        }
        if (version.version < SchemaVersion::current) {
            throw DatabaseError::schemaMismatch(version.version, SchemaVersion::current);
        }
    } catch (...) {
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw;
    }
}

void SQLiteReadConnection::readSchemaVersion(std::chrono::milliseconds logRecoveryWait) {
    const auto deadline = std::chrono::steady_clock::now() + logRecoveryWait;
    for (;;) {
        std::string message;
        const int result = execute(handle_, "PRAGMA schema_version", message);
        if (result == SQLITE_OK) {
            return;  // this connection now has the log's index: no recovery holds it up again
        }
        const bool recovering = sqlite3_extended_errcode(handle_) == SQLITE_BUSY_RECOVERY;
        if (recovering && std::chrono::steady_clock::now() < deadline) {
            // Each try waited out the busy timeout first; the pause only keeps a try that came back
            // at once from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (isBusy(result)) {
            throw DatabaseError::locked(recovering ? DatabaseError::Hold::logRecovery
                                                   : DatabaseError::Hold::lock);
        }
        throw DatabaseError::queryFailed(message);
    }
}

SQLiteReadConnection::~SQLiteReadConnection() {
    sqlite3_close(handle_);
}

std::filesystem::path SQLiteReadConnection::defaultPath() {
    return orvalenDataFolder() / "orvalen.db";
}

void SQLiteReadConnection::exec(sqlite3* handle, const char* sql) {
    std::string message;
    const int result = execute(handle, sql, message);
    if (result == SQLITE_OK) {
        return;
    }
    if (isBusy(result)) {
        throw DatabaseError::locked();
    }
    throw DatabaseError::queryFailed(message);
}

std::vector<std::string> SQLiteReadConnection::parseJsonArray(std::string_view text) {
    TextArrayReader reader;
    if (!nlohmann::json::sax_parse(text, &reader)) {
        return {};
    }
    return std::move(reader.items);
}

}  // namespace orvalen::sqlitesupport
