/*
 * Holds the SQL that builds the library database and moves an older one forward one version at a
 * time, along with the code that runs it. A new database gets the version-5 tables and then goes
 * through the same steps as an existing one from version 5 on. The whole run sits in one write
 * transaction, which ends by storing the new version number. Editing a step changes nothing for
 * databases already past it, so a schema change needs a new step and a higher schema_version.
 */
#include "core/library/schema.hpp"

#include "core/library/persistence.hpp"
#include "core/sqlite.hpp"

#include <fmt/core.h>
#include <string_view>

namespace velmox_core::library::persistence {

// Annotations and thumbnails are deleted with their capture, while exports and uploads stay behind
// with a null capture_id. SQLite applies these rules only while foreign keys are enabled on the
// connection. The title columns of captures and exports are already here, so a new database must
// not run step 4 as well.
static constexpr std::string_view base = R"sql(
CREATE TABLE captures (
    id TEXT PRIMARY KEY NOT NULL,
    created TEXT NOT NULL,
    file TEXT NOT NULL,
    width INTEGER NOT NULL CHECK (width >= 0),
    height INTEGER NOT NULL CHECK (height >= 0),
    bytes INTEGER NOT NULL CHECK (bytes >= 0),
    kind TEXT NOT NULL CHECK (kind IN ('still', 'video')),
    sequence INTEGER NOT NULL UNIQUE,
    source_app TEXT,
    window_title TEXT,
    source_window_id INTEGER,
    title TEXT
);
CREATE TABLE annotation_documents (
    capture_id TEXT PRIMARY KEY NOT NULL REFERENCES captures(id) ON DELETE CASCADE,
    document TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE exports (
    id TEXT PRIMARY KEY NOT NULL,
    capture_id TEXT REFERENCES captures(id) ON DELETE SET NULL,
    created TEXT NOT NULL,
    file TEXT NOT NULL,
    bytes INTEGER NOT NULL DEFAULT 0 CHECK (bytes >= 0),
    public_filename TEXT NOT NULL DEFAULT '',
    mime_type TEXT NOT NULL DEFAULT 'image/png',
    sha256_hex TEXT NOT NULL DEFAULT '',
    width INTEGER NOT NULL DEFAULT 0 CHECK (width >= 0),
    height INTEGER NOT NULL DEFAULT 0 CHECK (height >= 0),
    title TEXT
);
CREATE TABLE thumbnails (
    capture_id TEXT PRIMARY KEY NOT NULL REFERENCES captures(id) ON DELETE CASCADE,
    file TEXT NOT NULL,
    width INTEGER NOT NULL DEFAULT 0 CHECK (width >= 0),
    height INTEGER NOT NULL DEFAULT 0 CHECK (height >= 0),
    updated_at TEXT NOT NULL
);
CREATE TABLE uploads (
    id TEXT PRIMARY KEY NOT NULL,
    capture_id TEXT REFERENCES captures(id) ON DELETE SET NULL,
    export_id TEXT REFERENCES exports(id) ON DELETE SET NULL,
    provider TEXT NOT NULL,
    status TEXT NOT NULL,
    remote_id TEXT,
    remote_url TEXT,
    created TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    client_asset_id TEXT NOT NULL DEFAULT '',
    upload_session_id TEXT,
    upload_token TEXT,
    upload_expires_at INTEGER,
    allocation_origin TEXT,
    allocation_identity TEXT,
    share_id TEXT,
    share_token TEXT,
    attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
    next_attempt_at INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    upload_mode TEXT,
    upload_plan_url TEXT
);
CREATE TABLE shares (
    id TEXT PRIMARY KEY NOT NULL,
    upload_id TEXT REFERENCES uploads(id) ON DELETE SET NULL,
    url TEXT NOT NULL,
    created TEXT NOT NULL,
    revoked_at TEXT
);
CREATE INDEX captures_sequence_idx ON captures(sequence DESC);
CREATE INDEX exports_capture_idx ON exports(capture_id);
CREATE INDEX uploads_capture_idx ON uploads(capture_id);
CREATE INDEX uploads_status_retry_idx ON uploads(provider, status, next_attempt_at);
CREATE INDEX shares_upload_idx ON shares(upload_id);
)sql";

// Both columns are nullable, so rows from version 4 simply read as having no title.
static constexpr std::string_view step_4_5 = R"sql(
ALTER TABLE captures ADD COLUMN title TEXT;
ALTER TABLE exports ADD COLUMN title TEXT;
)sql";

// A job outlives its capture with a null capture_id. The index covers status first and created
// second, so jobs of one status can be read in order of creation without a sort.
static constexpr std::string_view step_5_6 = R"sql(
CREATE TABLE export_jobs (
    id TEXT PRIMARY KEY NOT NULL,
    capture_id TEXT REFERENCES captures(id) ON DELETE SET NULL,
    kind TEXT NOT NULL CHECK (kind IN ('still', 'video')),
    status TEXT NOT NULL CHECK (status IN ('queued', 'running', 'failed', 'cancelled', 'completed')),
    created TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    extension TEXT NOT NULL,
    request_file TEXT NOT NULL,
    output_file TEXT NOT NULL,
    attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
    last_error TEXT
);
CREATE INDEX export_jobs_status_created_idx ON export_jobs(status, created);
)sql";

// Each capture_search row shares the rowid of its capture, and the triggers find it that way.
// Existing captures are copied in with empty tags and text, since both source tables are new here.
// Tags compare without ASCII case, so one capture cannot hold both "Work" and "work". No trigger
// covers an UPDATE of capture_tags: a tag has to change by delete and insert to reach the index.
// When the capture itself is already gone, the rowid subselect gives NULL and the update touches
// nothing.
static constexpr std::string_view step_6_7 = R"sql(
CREATE TABLE ocr_documents (
    capture_id TEXT PRIMARY KEY NOT NULL REFERENCES captures(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    indexed_at TEXT NOT NULL,
    engine_version INTEGER NOT NULL CHECK (engine_version > 0)
);
CREATE TABLE capture_tags (
    capture_id TEXT NOT NULL REFERENCES captures(id) ON DELETE CASCADE,
    tag TEXT NOT NULL COLLATE NOCASE,
    PRIMARY KEY (capture_id, tag)
) WITHOUT ROWID;
CREATE VIRTUAL TABLE capture_search USING fts5(
    capture_id UNINDEXED,
    title,
    source_app,
    window_title,
    tags,
    text,
    tokenize = 'unicode61 remove_diacritics 2'
);
INSERT INTO capture_search (rowid, capture_id, title, source_app, window_title, tags, text)
    SELECT rowid, id, COALESCE(title, ''), COALESCE(source_app, ''), COALESCE(window_title, ''), '', ''
    FROM captures;
CREATE TRIGGER capture_search_insert AFTER INSERT ON captures BEGIN
    INSERT INTO capture_search (rowid, capture_id, title, source_app, window_title, tags, text)
    VALUES (new.rowid, new.id, COALESCE(new.title, ''), COALESCE(new.source_app, ''), COALESCE(new.window_title, ''), '', '');
END;
CREATE TRIGGER capture_search_update AFTER UPDATE OF title, source_app, window_title ON captures BEGIN
    UPDATE capture_search
    SET title = COALESCE(new.title, ''), source_app = COALESCE(new.source_app, ''), window_title = COALESCE(new.window_title, '')
    WHERE rowid = new.rowid;
END;
CREATE TRIGGER capture_search_delete AFTER DELETE ON captures BEGIN
    DELETE FROM capture_search WHERE rowid = old.rowid;
END;
CREATE TRIGGER capture_search_ocr_insert AFTER INSERT ON ocr_documents BEGIN
    UPDATE capture_search SET text = new.text
    WHERE rowid = (SELECT rowid FROM captures WHERE id = new.capture_id);
END;
CREATE TRIGGER capture_search_ocr_update AFTER UPDATE OF text ON ocr_documents BEGIN
    UPDATE capture_search SET text = new.text
    WHERE rowid = (SELECT rowid FROM captures WHERE id = new.capture_id);
END;
CREATE TRIGGER capture_search_ocr_delete AFTER DELETE ON ocr_documents BEGIN
    UPDATE capture_search SET text = ''
    WHERE rowid = (SELECT rowid FROM captures WHERE id = old.capture_id);
END;
CREATE TRIGGER capture_search_tag_insert AFTER INSERT ON capture_tags BEGIN
    UPDATE capture_search
    SET tags = COALESCE((SELECT group_concat(tag, ' ') FROM capture_tags WHERE capture_id = new.capture_id), '')
    WHERE rowid = (SELECT rowid FROM captures WHERE id = new.capture_id);
END;
CREATE TRIGGER capture_search_tag_delete AFTER DELETE ON capture_tags BEGIN
    UPDATE capture_search
    SET tags = COALESCE((SELECT group_concat(tag, ' ') FROM capture_tags WHERE capture_id = old.capture_id), '')
    WHERE rowid = (SELECT rowid FROM captures WHERE id = old.capture_id);
END;
)sql";

// SQLite adds a NOT NULL column only with a non-null default. That default also fills the existing
// rows: old uploads and shares allow downloads, and old shares count as having no passphrase.
static constexpr std::string_view step_7_8 = R"sql(
ALTER TABLE uploads ADD COLUMN share_expires_at INTEGER;
ALTER TABLE uploads ADD COLUMN passphrase_salt TEXT;
ALTER TABLE uploads ADD COLUMN passphrase_verifier TEXT;
ALTER TABLE uploads ADD COLUMN allow_download INTEGER NOT NULL DEFAULT 1 CHECK (allow_download IN (0, 1));
ALTER TABLE shares ADD COLUMN expires_at INTEGER;
ALTER TABLE shares ADD COLUMN passphrase_protected INTEGER NOT NULL DEFAULT 0 CHECK (passphrase_protected IN (0, 1));
ALTER TABLE shares ADD COLUMN allow_download INTEGER NOT NULL DEFAULT 1 CHECK (allow_download IN (0, 1));
)sql";

// The final form of capture_sources, created by step 8→9 and again by 10→11.
static constexpr std::string_view capture_sources_table = R"sql(
CREATE TABLE capture_sources (
    capture_id TEXT PRIMARY KEY NOT NULL REFERENCES captures(id) ON DELETE CASCADE,
    provider TEXT NOT NULL CHECK (provider IN ('s3', 'screenshotDirectory')),
    bucket TEXT,
    object_key TEXT,
    region TEXT,
    version_id TEXT,
    etag TEXT,
    path TEXT,
    modified_ns INTEGER,
    source_bytes INTEGER,
    CHECK (
        (provider = 's3'
            AND bucket IS NOT NULL AND object_key IS NOT NULL AND region IS NOT NULL
            AND path IS NULL AND modified_ns IS NULL AND source_bytes IS NULL)
        OR (provider = 'screenshotDirectory'
            AND bucket IS NULL AND object_key IS NULL AND region IS NULL AND version_id IS NULL AND etag IS NULL
            AND path IS NOT NULL AND modified_ns >= 0 AND source_bytes >= 0)
    )
);
)sql";

// Existing uploads get an empty JSON array, so a reader finds valid JSON in old rows too.
static constexpr std::string_view step_9_10 = R"sql(
ALTER TABLE uploads ADD COLUMN callouts_json TEXT NOT NULL DEFAULT '[]';
)sql";

// Every column is carried over: a library that already holds screenshot-folder rows
// would otherwise fail the table constraint and never open again.
static constexpr std::string_view step_10_11_rename = R"sql(
ALTER TABLE capture_sources RENAME TO s3_capture_sources;
)sql";
// Runs once the new table exists under the old name. The insert checks each row against the new
// constraint, so a single row that breaks it fails the script, and the drop after it is not
// reached.
static constexpr std::string_view step_10_11_copy = R"sql(
INSERT INTO capture_sources
    (capture_id, provider, bucket, object_key, region, version_id, etag, path, modified_ns, source_bytes)
    SELECT capture_id, provider, bucket, object_key, region, version_id, etag, path, modified_ns, source_bytes
    FROM s3_capture_sources;
DROP TABLE s3_capture_sources;
)sql";

// Several captures may come from the same path, but this table keeps one row for each. Inserting
// in ascending sequence with OR REPLACE lets the latest capture win: for one path imported as
// sequence 3 and again as 9, the values of 9 remain. The table has no reference to captures, so a
// row here survives the deletion of its capture.
static constexpr std::string_view step_11_12 = R"sql(
CREATE TABLE IF NOT EXISTS screenshot_imports (
    path TEXT PRIMARY KEY NOT NULL,
    modified_ns INTEGER NOT NULL CHECK (modified_ns >= 0),
    source_bytes INTEGER NOT NULL CHECK (source_bytes >= 0)
) WITHOUT ROWID;
INSERT OR REPLACE INTO screenshot_imports (path, modified_ns, source_bytes)
    SELECT s.path, s.modified_ns, s.source_bytes
    FROM capture_sources AS s JOIN captures AS c ON c.id = s.capture_id
    WHERE s.provider = 'screenshotDirectory'
    ORDER BY c.sequence ASC;
)sql";

// Nullable and without a default, so uploads from before this step hold NULL.
static constexpr std::string_view step_12_13 = R"sql(
ALTER TABLE uploads ADD COLUMN agent_metadata_json TEXT;
)sql";

// The view points at static storage and stays valid for the whole run of the program.
std::string_view base_script()
{
    return base;
}

// Returns an owned string because step 10 is put together at run time and has no static text to
// point at.
std::optional<std::string> step_script(std::int64_t from)
{
    switch (from) {
    case 4:
        return std::string(step_4_5);
    case 5:
        return std::string(step_5_6);
    case 6:
        return std::string(step_6_7);
    case 7:
        return std::string(step_7_8);
    case 8:
        return std::string(capture_sources_table);
    case 9:
        return std::string(step_9_10);
    case 10:
        // The order matters: the rename frees the name, the create takes it, and the copy reads
        // the renamed table before dropping it.
        return fmt::format("{}{}{}", step_10_11_rename, capture_sources_table, step_10_11_copy);
    case 11:
        return std::string(step_11_12);
    case 12:
        return std::string(step_12_13);
    // The current schema_version also ends up here, since nothing leads on from it.
    default:
        return std::nullopt;
    }
}

// Expects to run inside the caller's transaction and leaves user_version alone. Version 0 runs the
// base script and then steps 5 to 12; version 10 runs steps 10, 11 and 12.
static Result<void> run_steps(sqlite::Connection& connection, std::int64_t version)
{
    std::int64_t next = version;
    if (version == 0) {
        // The base script already creates the version-5 tables.
        TRY(connection.execute_script(base_script()));
        // Starting at 4 would add the title columns a second time, which SQLite refuses as
        // duplicates.
        next = 5;
    } else if (version < 4 || version > 12) {
        // Catches versions 1 to 3, negative ones and those newer than this build. The upper bound
        // has to rise together with schema_version, or databases one version behind would be
        // refused.
        return velmox::fail(fmt::format("unsupported library database schema version {}", version));
    }
    // The dereference relies on step_script having a case for every version from 4 up to
    // schema_version - 1.
    for (; next < schema_version; ++next)
        TRY(connection.execute_script(*step_script(next)));
    return {};
}

// Brings the database to schema_version, or fails without committing any step.
Result<void> migrate(sqlite::Connection& connection)
{
    // An immediate transaction takes the write lock at once, so no other connection can change the
    // version between the read below and the commit.
    auto transaction = TRY(sqlite::Transaction::immediate(connection));
    // Another process may have migrated between our first read and taking the lock.
    auto version = TRY(connection.query_integer("PRAGMA user_version"));
    // Nothing has been written, so this commit merely ends the transaction and releases the lock.
    if (version == schema_version)
        return transaction.commit();
    TRY(run_steps(connection, version));
    TRY(connection.execute_script(fmt::format("PRAGMA user_version={}", schema_version)));
    return transaction.commit();
}

}
