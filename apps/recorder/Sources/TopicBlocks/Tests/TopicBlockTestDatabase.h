// TopicBlockTestDatabase.h: a recorder database for the topic-block suites: ~/.orvalen/orvalen.db in
// a temporary home, migrated by the test support's RecorderDatabase and given topic-block rows and
// observations that point at them, as the recorder's writers would leave them; read back through a
// connection of the test's own.
#pragma once

#include <TopicBlocks/TopicBlockRecords.h>

#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <Store/Tests/StoreTestDatabase.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvalen::topicblocks::testing {

// One row of topic_blocks as a test writes it: BlockRow("R1", 100, 200).withApps({"Code"}).
// Pending unless marked compacted.
struct BlockRow {
    BlockRow(std::string blockId, double from, double to) : id(std::move(blockId)), fromTs(from), toTs(to) {}

    BlockRow& withObservationCount(std::int64_t count) { return set(observationCount, count); }
    BlockRow& withActivity(std::string activity) { return set(activityType, std::move(activity)); }
    BlockRow& withApps(std::vector<std::string> names) { return set(apps, std::move(names)); }
    BlockRow& withLabel(std::string text) { return set(label, std::move(text)); }
    BlockRow& withDescription(std::string text) { return set(keyDescription, std::move(text)); }
    BlockRow& withTopics(std::vector<std::string> names) { return set(topics, std::move(names)); }
    BlockRow& withEffort(std::optional<double> seconds) { return set(effortSeconds, seconds); }
    BlockRow& compacted(double at) { return set(compactedAt, std::optional<double>(at)); }
    BlockRow& inRecording(std::string recording) { return set(recordingId, std::move(recording)); }
    BlockRow& withClassification(std::optional<std::string> text) {
        return set(classification, std::move(text));
    }

    std::string id;
    double fromTs;
    double toTs;
    std::int64_t observationCount = 1;
    std::string activityType = "coding";
    std::vector<std::string> apps;
    std::string label;
    std::string keyDescription;
    std::vector<std::string> topics;
    std::optional<double> effortSeconds;  // NULL when unset
    std::optional<double> compactedAt;
    std::string recordingId = std::string(kRecorderRecordingId);
    std::optional<std::string> classification;  // raw text instead of the one built from the fields

private:
    template <typename T, typename V>
    BlockRow& set(T& member, V&& value) {
        member = std::forward<V>(value);
        return *this;
    }
};

class TopicBlockTestDatabase {
public:
    TopicBlockTestDatabase() : database_(path()), reader_(path().string()) {}

    std::filesystem::path path() const { return home_.orvalenFolder() / "orvalen.db"; }
    void exec(const std::string& sql) const { database_.exec(sql); }
    const store::testing::RawDatabase& read() const { return reader_; }

    // Writes the block and, when `observations` > 0, that many observations pointing at it.
    void insert(const BlockRow& row, int observations = 0) const {
        const nlohmann::json classification = {{"activity_type", row.activityType},
                                               {"label", row.label},
                                               {"key_description", row.keyDescription},
                                               {"apps", row.apps},
                                               {"topics", row.topics}};
        const auto quoted = [](const std::string& text) {
            std::string out = "'";
            for (char c : text) {
                out += c == '\'' ? std::string("''") : std::string(1, c);
            }
            return out + "'";
        };
        const auto number = [](std::optional<double> value) {
            return value ? nlohmann::json(*value).dump() : std::string("NULL");
        };
        exec(
            "INSERT INTO topic_blocks (id, recording_id, classification, duration, from_ts, to_ts, "
            "observation_count, effort_seconds, compacted_at) VALUES (" +
            quoted(row.id) + ", " + quoted(row.recordingId) + ", " +
            quoted(row.classification.value_or(classification.dump())) + ", " +
            number(row.toTs - row.fromTs) + ", " + number(row.fromTs) + ", " + number(row.toTs) + ", " +
            std::to_string(row.observationCount) + ", " + number(row.effortSeconds) + ", " +
            number(row.compactedAt) + ")");
        for (int i = 0; i < observations; ++i) {
            const std::string id = row.id + "-obs" + std::to_string(i);
            database_.insertObservation(id, std::nullopt, row.fromTs + i, "observed in " + row.id);
            exec("UPDATE observations SET tb_id = " + quoted(row.id) + " WHERE id = " + quoted(id));
        }
    }

    // "id:tb_id" of every observation ("-" for none), ordered by observation id.
    std::string observationOwners() const {
        return reader_.column("SELECT id || ':' || IFNULL(tb_id, '-') FROM observations ORDER BY id");
    }
    // Ids of the pending blocks, oldest first.
    std::string pendingIds() const {
        return reader_.column("SELECT id FROM topic_blocks WHERE compacted_at IS NULL ORDER BY from_ts, id");
    }
    std::int64_t compactedCount() const {
        return reader_.integer("SELECT COUNT(*) FROM topic_blocks WHERE compacted_at IS NOT NULL");
    }

private:
    orvalen::testing::TemporaryHome home_;
    orvalen::testing::RecorderDatabase database_;
    store::testing::RawDatabase reader_;
};

}  // namespace orvalen::topicblocks::testing
