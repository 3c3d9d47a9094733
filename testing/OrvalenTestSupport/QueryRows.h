// QueryRows.h: a test's look at a database: every row of a query as one text, its columns joined
// with "|" and NULL written as "NULL", so expectations read like the rows themselves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace orvalen::testing {

// Throws sqlitesupport::DatabaseError when the query does not prepare or a step fails.
std::vector<std::string> queryRows(sqlite3* handle, const std::string& sql);
// The same on a read-only connection of its own to the file at `database`.
std::vector<std::string> queryRows(const std::filesystem::path& database, const std::string& sql);

}  // namespace orvalen::testing
