// SqliteSupport.cpp: see SqliteSupport.h.
#include <Store/SqliteSupport.h>

#include <utility>

namespace orvalen::store::sqlite {

std::string errorMessage(sqlite3* handle) {
    if (handle == nullptr) {
        return "unknown";
    }
    const char* message = sqlite3_errmsg(handle);
    return message != nullptr ? std::string(message) : std::string("unknown");
}

int execute(sqlite3* handle, const char* sql, std::string& message) {
    char* error = nullptr;
    const int result = sqlite3_exec(handle, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        message = error != nullptr ? std::string(error) : std::string("unknown");
    }
    sqlite3_free(error);
    return result;
}

std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "?" : ", ?";
    }
    return text;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

int Statement::prepare(sqlite3* handle, const char* sql) {
    finalize();
    return sqlite3_prepare_v2(handle, sql, -1, &statement_, nullptr);
}

void Statement::finalize() {
    if (statement_ != nullptr) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

void Statement::bindText(int index, std::string_view text) {
    sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bindInt64(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
}

void Statement::bindDouble(int index, double value) {
    sqlite3_bind_double(statement_, index, value);
}

void Statement::bindNull(int index) {
    sqlite3_bind_null(statement_, index);
}

int Statement::step() {
    return sqlite3_step(statement_);
}

std::string Statement::columnText(int index) const {
    return columnOptionalText(index).value_or(std::string());
}

std::optional<std::string> Statement::columnOptionalText(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

std::int64_t Statement::columnInt64(int index) const {
    return sqlite3_column_int64(statement_, index);
}

double Statement::columnDouble(int index) const {
    return sqlite3_column_double(statement_, index);
}

bool Statement::columnIsNull(int index) const {
    return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

int runOnce(sqlite3* handle, const char* sql, const std::function<void(Statement&)>& bind,
            std::string& message) {
    Statement statement;
    int result = statement.prepare(handle, sql);
    if (result == SQLITE_OK) {
        bind(statement);
        result = statement.step();
    }
    if (result != SQLITE_DONE) {
        message = errorMessage(handle);
    }
    return result;
}

void rollbackQuietly(sqlite3* handle) {
    std::string ignored;
    execute(handle, "ROLLBACK", ignored);
}

int commitOrRollback(sqlite3* handle, std::string& message) {
    const int result = execute(handle, "COMMIT", message);
    if (result != SQLITE_OK) {
        rollbackQuietly(handle);
    }
    return result;
}

sqlite3* openStoreConnection(const std::filesystem::path& path, OpenFailure& failure) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        failure = {OpenFailure::Stage::open, errorMessage(handle)};
        sqlite3_close(handle);
        return nullptr;
    }
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                               "PRAGMA foreign_keys = ON", "PRAGMA busy_timeout = 5000"}) {
        std::string message;
        if (execute(handle, pragma, message) != SQLITE_OK) {
            failure = {OpenFailure::Stage::pragma, message};
            sqlite3_close(handle);
            return nullptr;
        }
    }
    return handle;
}

UserVersion readUserVersion(sqlite3* handle) {
    Statement statement;
    if (statement.prepare(handle, "PRAGMA user_version") != SQLITE_OK) {
        return {UserVersion::Outcome::prepareFailed, 0, errorMessage(handle), 0};
    }
    const int result = statement.step();
    if (result != SQLITE_ROW) {
        return {UserVersion::Outcome::noRow, 0, errorMessage(handle), result};
    }
    return {UserVersion::Outcome::value, static_cast<std::int32_t>(statement.columnInt64(0)), "", 0};
}

}  // namespace orvalen::store::sqlite
