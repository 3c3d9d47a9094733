// ArtifactStore.sqlite.adapter.cpp: see ArtifactStore.sqlite.adapter.h. The log lines name SQLite's
// result codes because a repeated id (19, constraint) and a busy database (5) are the usual causes.
#include <Store/ArtifactStore.sqlite.adapter.h>

#include <Foundation/Log.h>
#include <OrvalenSchema/SchemaVersion.h>
#include <Store/StoreConnection.h>
#include <Store/SynchronousBody.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace orvalen::store {

namespace {

// A JSON array of strings; anything else (NULL, not JSON, other element types) is an empty list.
std::vector<std::string> stringList(const std::optional<std::string>& text) {
    if (!text) {
        return {};
    }
    const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_array()) {
        return {};
    }
    std::vector<std::string> values;
    for (const nlohmann::json& element : parsed) {
        if (!element.is_string()) {
            return {};
        }
        values.push_back(element.get<std::string>());
    }
    return values;
}

// "yyyy-MM-dd HH:mm:ss" in UTC, as datetime('now') writes it; anything else is the 1970 time.
std::chrono::system_clock::time_point parseUtcDateTime(const std::string& text) {
    const std::chrono::system_clock::time_point unparsable{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19) {
        return unparsable;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (text[i] < '0' || text[i] > '9') {
            return unparsable;
        }
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return unparsable;
    }
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

}  // namespace

SQLiteArtifactStore::SQLiteArtifactStore(Executor executor, const std::filesystem::path& path)
    : Actor(std::move(executor)) {
    handle_ = openStore<ArtifactStoreError>(
        path,
        {ArtifactStoreError::connectionFailed, ArtifactStoreError::queryFailed,
         [](const std::string&) { return ArtifactStoreError::queryFailed("Failed to check schema version"); },
         nullptr,
         [](std::int32_t version) {
             return ArtifactStoreError::schemaMismatch(version, SchemaVersion::current);
         }});
}

SQLiteArtifactStore::~SQLiteArtifactStore() {
    closeNow();
}

asio::awaitable<void> SQLiteArtifactStore::save(std::string id, ArtifactFormat format, std::string content,
                                                std::string sourceBlockIds, std::string recordingId) {
    return onActor(synchronousBody(
        [this, artifact = NewArtifact{std::move(id), format, std::move(content), std::move(sourceBlockIds),
                                      std::move(recordingId)}] { saveNow(artifact); }));
}

void SQLiteArtifactStore::saveNow(const NewArtifact& artifact) {
    log("[ArtifactStore] save() called: id=" + artifact.id +
        " format=" + std::string(rawValue(artifact.format)) + " recording=" + artifact.recordingId);
    sqlitesupport::Statement insert;
    if (handle_ == nullptr ||
        insert.prepare(
            handle_,
            "INSERT INTO artifacts (id, type, content, format, source_block_ids, recording_id, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, datetime('now'), datetime('now'))") != SQLITE_OK) {
        const std::string message =
            handle_ == nullptr ? kClosedConnectionMessage : sqlitesupport::errorMessage(handle_);
        log("[ArtifactStore] save() prepare FAILED: " + message);
        throw ArtifactStoreError::insertFailed(message);
    }
    insert.bindText(1, artifact.id);
    insert.bindText(2, rawValue(artifact.format));
    insert.bindText(3, artifact.content);
    insert.bindText(4, "markdown");
    insert.bindText(5, artifact.sourceBlockIds);
    insert.bindText(6, artifact.recordingId);
    const int result = insert.step();
    if (result != SQLITE_DONE) {
        const std::string message = sqlitesupport::errorMessage(handle_);
        log("[ArtifactStore] save() step FAILED rc=" + std::to_string(result) + ": " + message +
            " [SQLITE_CONSTRAINT=19, SQLITE_BUSY=5]");
        throw ArtifactStoreError::insertFailed(message);
    }
    log("[ArtifactStore] save() OK: " + artifact.id);
}

asio::awaitable<void> SQLiteArtifactStore::update(std::string id, std::string content,
                                                  std::string corrections) {
    return onActor(
        synchronousBody([this, id = std::move(id), content = std::move(content),
                         corrections = std::move(corrections)] { updateNow(id, content, corrections); }));
}

void SQLiteArtifactStore::updateNow(const std::string& id, const std::string& content,
                                    const std::string& corrections) {
    log("[ArtifactStore] update() called: id=" + id);
    sqlitesupport::Statement update;
    if (handle_ == nullptr ||
        update.prepare(
            handle_,
            "UPDATE artifacts SET content = ?, corrections = ?, updated_at = datetime('now') WHERE id = "
            "?") != SQLITE_OK) {
        const std::string message =
            handle_ == nullptr ? kClosedConnectionMessage : sqlitesupport::errorMessage(handle_);
        log("[ArtifactStore] update() prepare FAILED: " + message);
        throw ArtifactStoreError::updateFailed(message);
    }
    update.bindText(1, content);
    update.bindText(2, corrections);
    update.bindText(3, id);
    const int result = update.step();
    if (result != SQLITE_DONE) {
        const std::string message = sqlitesupport::errorMessage(handle_);
        log("[ArtifactStore] update() step FAILED rc=" + std::to_string(result) + ": " + message);
        throw ArtifactStoreError::updateFailed(message);
    }
    log("[ArtifactStore] update() OK: " + id);
}

asio::awaitable<std::vector<StoredArtifact>> SQLiteArtifactStore::fetchRecent(std::int32_t limit) {
    return onActor(synchronousBody([this, limit] { return fetchRecentNow(limit); }));
}

std::vector<StoredArtifact> SQLiteArtifactStore::fetchRecentNow(std::int32_t limit) {
    if (handle_ == nullptr) {
        throw ArtifactStoreError::queryFailed(kClosedConnectionMessage);
    }
    sqlitesupport::Statement select;
    if (select.prepare(
            handle_,
            "SELECT id, type, format, content, source_block_ids, created_at, corrections FROM artifacts "
            "ORDER BY created_at DESC LIMIT ?") != SQLITE_OK) {
        throw ArtifactStoreError::queryFailed(sqlitesupport::errorMessage(handle_));
    }
    select.bindInt64(1, limit);
    std::vector<StoredArtifact> artifacts;
    int result;
    while ((result = select.step()) == SQLITE_ROW) {
        StoredArtifact artifact;
        artifact.id = select.columnText(0);
        artifact.format =
            artifactFormatFromRawValue(select.columnText(1))
                .value_or(artifactFormatFromRawValue(select.columnText(2)).value_or(ArtifactFormat::standup));
        artifact.content = select.columnText(3);
        artifact.sourceBlockIds = stringList(select.columnOptionalText(4));
        artifact.createdAt = parseUtcDateTime(select.columnText(5));
        artifact.corrections = stringList(select.columnOptionalText(6));
        artifacts.push_back(std::move(artifact));
    }
    if (result != SQLITE_DONE) {
        // A busy or broken database must not look like a shorter history.
        throw ArtifactStoreError::queryFailed(sqlitesupport::errorMessage(handle_));
    }
    return artifacts;
}

asio::awaitable<void> SQLiteArtifactStore::close() {
    return onActor(synchronousBody([this] { closeNow(); }));
}

void SQLiteArtifactStore::closeNow() {
    if (handle_ != nullptr) {
        sqlite3_close(handle_);
        handle_ = nullptr;
    }
}

}  // namespace orvalen::store
