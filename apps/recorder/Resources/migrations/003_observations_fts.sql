-- Version 3: full-text search over the observations' descriptions.
--
-- An external-content FTS5 index: the text lives only in observations, the index holds the tokens,
-- and its row ids are observations.seq (the row id). The triggers keep it in step; removing a row's
-- tokens needs the old text, given through the 'delete' command. An update that touches neither the
-- description nor the row id (a topic-block reassignment) leaves the index alone.
CREATE VIRTUAL TABLE observations_fts USING fts5 (
    vlm_description,
    content = 'observations',
    content_rowid = 'seq',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER observations_fts_after_insert AFTER INSERT ON observations BEGIN
    INSERT INTO observations_fts (rowid, vlm_description) VALUES (new.seq, new.vlm_description);
END;

CREATE TRIGGER observations_fts_after_delete AFTER DELETE ON observations BEGIN
    INSERT INTO observations_fts (observations_fts, rowid, vlm_description)
        VALUES ('delete', old.seq, old.vlm_description);
END;

CREATE TRIGGER observations_fts_after_update AFTER UPDATE OF seq, vlm_description ON observations BEGIN
    INSERT INTO observations_fts (observations_fts, rowid, vlm_description)
        VALUES ('delete', old.seq, old.vlm_description);
    INSERT INTO observations_fts (rowid, vlm_description) VALUES (new.seq, new.vlm_description);
END;
