-- Version 6: generated work summaries.
--
-- type is the summary's kind ("standup", "card", "narrative"), format its text form ("markdown");
-- source_block_ids and corrections are JSON arrays of strings, corrections NULL until the first
-- update. Times are UTC text as datetime('now') writes them, which sorts in time order.
CREATE TABLE artifacts (
    id TEXT PRIMARY KEY NOT NULL,
    type TEXT NOT NULL,
    content TEXT NOT NULL,
    format TEXT NOT NULL DEFAULT 'markdown',
    source_block_ids TEXT NOT NULL DEFAULT '[]',
    recording_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    corrections TEXT
);

CREATE INDEX idx_artifacts_created_at ON artifacts (created_at);
