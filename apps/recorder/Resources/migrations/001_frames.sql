-- Version 1: the version log and the frames the capture keeps.
--
-- _schema_version gets one row per applied migration file, written by the migration runner inside
-- that file's transaction (the files never write it themselves). Two files may share a number, so
-- the column is not unique. The numbers jump from 6 to 24, the version both programs require.
CREATE TABLE IF NOT EXISTS _schema_version (
    version INTEGER NOT NULL,
    applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- One row per kept frame. analyzed: 0 waiting, 1 analysed, 2 given up after three failed attempts;
-- retry_count counts failed attempts. The insert names neither, so both must default to 0.
CREATE TABLE frames (
    id TEXT PRIMARY KEY NOT NULL,
    display_id TEXT NOT NULL,
    captured_at TEXT NOT NULL,
    timestamp REAL NOT NULL,
    image_path TEXT NOT NULL,
    phash TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    analyzed INTEGER NOT NULL DEFAULT 0,
    retry_count INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX idx_frames_timestamp ON frames (timestamp);

-- Waiting frames by time: serves the analyzer's claim (oldest first) and the pending count without
-- touching the analysed rows, which are nearly all of the table.
CREATE INDEX idx_frames_waiting ON frames (timestamp) WHERE analyzed = 0;
