-- Version 5: topic blocks, stretches of work that the compactor groups into work threads.
--
-- compacted_at NULL marks a raw (pending) block, a time a compacted one. recording_id is
-- '__recorder__' for the continuous recording, the only one the readers look at.
CREATE TABLE topic_blocks (
    id TEXT PRIMARY KEY NOT NULL,
    recording_id TEXT NOT NULL DEFAULT '__recorder__',
    context_ids TEXT NOT NULL DEFAULT '[]',
    classification TEXT NOT NULL DEFAULT '{}',
    duration REAL NOT NULL DEFAULT 0,
    from_ts REAL NOT NULL,
    to_ts REAL NOT NULL,
    observation_count INTEGER NOT NULL DEFAULT 0,
    effort_seconds REAL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    compacted_at REAL
);

CREATE INDEX idx_topic_blocks_recording_from ON topic_blocks (recording_id, from_ts);
