-- Version 4: named entities extracted from observations' descriptions.
--
-- The unique triple makes a repeated entity of one observation (a second extraction of the same
-- description) a silent no-op for the store's INSERT OR IGNORE; its index also finds an
-- observation's entities. created_at holds whole seconds since 1970.
CREATE TABLE observation_entities (
    entity_id TEXT PRIMARY KEY NOT NULL,
    observation_id TEXT NOT NULL REFERENCES observations (id) ON DELETE CASCADE,
    entity_kind TEXT NOT NULL,
    entity_value TEXT NOT NULL,
    confidence REAL NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
    UNIQUE (observation_id, entity_kind, entity_value)
);

CREATE INDEX idx_observation_entities_kind_value ON observation_entities (entity_kind, entity_value);
