#include "core/library/files.hpp"
#include "core/library/persistence.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <limits>

namespace velmox_core::library::persistence {

using domain::Entry;

static constexpr std::string_view entry_query = R"sql(
SELECT c.id, c.created, c.file, c.width, c.height, c.bytes, c.kind,
       c.source_app, c.window_title, c.source_window_id, c.title,
       s.provider, s.bucket, s.object_key, s.region, s.version_id, s.etag, s.path, s.modified_ns, s.source_bytes
FROM captures AS c
LEFT JOIN capture_sources AS s ON s.capture_id = c.id
ORDER BY julianday(c.created) DESC, c.sequence DESC
)sql";

static Result<std::uint32_t> to_u32(std::int64_t value)
{
    if (value < 0)
        return velmox::fail("number too small to fit in target type");
    if (value > std::numeric_limits<std::uint32_t>::max())
        return velmox::fail("number too large to fit in target type");
    return static_cast<std::uint32_t>(value);
}

static Result<std::uint32_t> column_u32(sqlite::Statement const& row, int column, std::string_view message)
{
    auto value = TRY(row.integer(column));
    return TRY_CONTEXT(to_u32(value), std::string(message));
}

Result<Entry> decode_entry(sqlite::Statement const& row)
{
    Entry entry;
    entry.id = row.text(0);
    entry.created = row.text(1);
    entry.file = row.text(2);
    entry.width = TRY(column_u32(row, 3, "invalid capture width in library database"));
    entry.height = TRY(column_u32(row, 4, "invalid capture height in library database"));
    auto bytes = TRY(row.integer(5));
    if (bytes < 0)
        return velmox::fail("invalid capture size in library database", velmox::Error { "number too small to fit in target type", {} });
    entry.bytes = static_cast<std::uint64_t>(bytes);
    auto kind = row.text(6);
    if (kind == "still")
        entry.kind = domain::CaptureKind::Still;
    else if (kind == "video")
        entry.kind = domain::CaptureKind::Video;
    else
        return velmox::fail(fmt::format("unknown capture kind in library database: {}", kind));
    entry.source_app = row.optional_text(7);
    entry.window_title = row.optional_text(8);
    if (auto window_id = TRY(row.optional_integer(9)))
        entry.source_window_id = TRY_CONTEXT(to_u32(*window_id), "invalid source window id in library database");
    entry.title = row.optional_text(10);

    domain::SourceColumns source;
    source.provider = row.optional_text(11);
    source.bucket = row.optional_text(12);
    source.object_key = row.optional_text(13);
    source.region = row.optional_text(14);
    source.version_id = row.optional_text(15);
    source.etag = row.optional_text(16);
    source.path = row.optional_text(17);
    source.modified_ns = TRY(row.optional_integer(18));
    source.source_bytes = TRY(row.optional_integer(19));
    entry.provenance = TRY(domain::decode_source(source));
    return entry;
}

Result<std::vector<Entry>> read_entries(sqlite::Connection& connection)
{
    std::vector<Entry> entries;
    // Growing the list step by step moves every entry again at each step: with a hundred
    // thousand captures that costs as much as the query itself.
    auto count = TRY(connection.query_integer("SELECT count(*) FROM captures"));
    entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    auto statement = TRY(connection.prepare(entry_query));
    while (TRY(statement.step()))
        entries.push_back(TRY(decode_entry(statement)));
    return entries;
}

Result<std::vector<Entry>> load_entries(sqlite::Connection& connection, std::filesystem::path const& directory)
{
    auto entries = TRY(read_entries(connection));
    for (auto const& entry : entries)
        TRY_CONTEXT(files::checked_library_path(directory, entry.file), fmt::format("unsafe capture path in library for {}", entry.id));
    return entries;
}

}
