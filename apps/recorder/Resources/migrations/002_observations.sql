-- Version 2: observations, one per analysed frame.
--
-- seq is an explicit INTEGER PRIMARY KEY so that the row id, which the full-text index of version 3
-- refers to, never changes: VACUUM may renumber the implicit row ids of a table without one.
-- id is the observation's UUID, the key every other table refers to.
-- frame_id has no foreign key: an observation outlives its frame row in the readers' eyes.
-- tb_id belongs to topic blocks; recording_id stays NULL for the continuous recording.
CREATE TABLE observations (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    frame_id TEXT,
    type TEXT NOT NULL DEFAULT 'visual',
    timestamp REAL NOT NULL,
    image_path TEXT,
    vlm_description TEXT,
    activity_type TEXT,
    apps TEXT DEFAULT '[]',
    topics TEXT DEFAULT '[]',
    vlm_stats TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    tb_id TEXT,
    recording_id TEXT
);

CREATE INDEX idx_observations_timestamp ON observations (timestamp);
CREATE INDEX idx_observations_frame_id ON observations (frame_id);
CREATE INDEX idx_observations_tb_id ON observations (tb_id);
