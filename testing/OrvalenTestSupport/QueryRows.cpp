#include "QueryRows.h"

#include <OrvalenSQLiteSupport/Statement.h>

#include <memory>
#include <stdexcept>

#include <sqlite3.h>

namespace orvalen::testing {

std::vector<std::string> queryRows(sqlite3* handle, const std::string& sql) {
    sqlitesupport::Statement statement(handle, sql);
    const int columns = statement.columnCount();
    std::vector<std::string> rows;
    while (statement.nextRow()) {
        std::string row;
        for (int column = 0; column < columns; ++column) {
            row += (column > 0 ? "|" : "") + statement.columnOptionalText(column).value_or("NULL");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> queryRows(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> handle(opened, sqlite3_close);
    if (result != SQLITE_OK) {
        throw std::runtime_error("cannot open " + database.string());
    }
    sqlite3_busy_timeout(handle.get(), 5000);
    return queryRows(handle.get(), sql);
}

}  // namespace orvalen::testing
