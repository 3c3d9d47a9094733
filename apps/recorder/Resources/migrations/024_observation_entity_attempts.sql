-- Version 24: which observations entity extraction has handled, "completed" or "failed"; one row at
-- most per observation. The observation store creates the same table when it opens (and adds status
-- to an older one), so this file and the store must keep the same form.
CREATE TABLE IF NOT EXISTS observation_entity_attempts (
    observation_id TEXT PRIMARY KEY REFERENCES observations (id) ON DELETE CASCADE,
    attempted_at REAL NOT NULL,
    status TEXT NOT NULL DEFAULT 'completed'
);
