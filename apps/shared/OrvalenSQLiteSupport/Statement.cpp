// Statement.cpp: see Statement.h.
#include "Statement.h"

#include <utility>

namespace orvalen::sqlitesupport {

std::string errorMessage(sqlite3* handle) {
    const char* message = handle != nullptr ? sqlite3_errmsg(handle) : nullptr;
    return message != nullptr && *message != '\0' ? message : "unknown";
}

int execute(sqlite3* handle, const char* sql, std::string& message) {
    char* error = nullptr;
    const int result = sqlite3_exec(handle, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        message = error != nullptr && *error != '\0' ? error : "unknown";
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

bool isBusy(int resultCode) {
    const int primary = resultCode & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

DatabaseError stepError(sqlite3* handle, int resultCode) {
    if (isBusy(resultCode)) {
        return DatabaseError::locked();
    }
    return DatabaseError::queryFailed(errorMessage(handle));
}

Statement::Statement(sqlite3* handle, const char* sql) {
    const int prepared = prepare(handle, sql);
    if (prepared != SQLITE_OK) {
        throw stepError(handle, prepared);
    }
}

Statement::Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

int Statement::prepare(sqlite3* handle, const char* sql) {
    finalize();
    return sqlite3_prepare_v2(handle, sql, -1, &statement_, nullptr);  // null on failure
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

void Statement::bindPointer(int index, void* pointer, const char* type) {
    sqlite3_bind_pointer(statement_, index, pointer, type, nullptr);
}

int Statement::step() {
    return sqlite3_step(statement_);
}

bool Statement::nextRow() {
    const int result = step();
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    throw stepError(sqlite3_db_handle(statement_), result);
}

int Statement::columnCount() const {
    return sqlite3_column_count(statement_);
}

std::string Statement::columnText(int index) const {
    return columnOptionalText(index).value_or(std::string());
}

std::optional<std::string> Statement::columnOptionalText(int index) const {
    if (columnIsNull(index)) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    const int size = sqlite3_column_bytes(statement_, index);
    return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::columnInt64(int index) const {
    return sqlite3_column_int64(statement_, index);
}

std::optional<std::int64_t> Statement::columnOptionalInt64(int index) const {
    return columnIsNull(index) ? std::nullopt : std::optional(columnInt64(index));
}

double Statement::columnDouble(int index) const {
    return sqlite3_column_double(statement_, index);
}

std::optional<double> Statement::columnOptionalDouble(int index) const {
    return columnIsNull(index) ? std::nullopt : std::optional(columnDouble(index));
}

bool Statement::columnIsNull(int index) const {
    return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

}  // namespace orvalen::sqlitesupport
