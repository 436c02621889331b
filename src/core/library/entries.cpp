#include "core/library/files.hpp"
#include "core/library/persistence.hpp"
#include "platform/huge_pages.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <limits>
#include <utility>

namespace velmox_core::library::persistence {

using domain::Entry;

static constexpr std::string_view entry_query = R"sql(
SELECT c.id, c.created, c.file, c.width, c.height, c.bytes, c.kind,
       c.source_app, c.window_title, c.source_window_id, c.title,
       s.provider, s.bucket, s.object_key, s.region, s.version_id, s.etag, s.path, s.modified_ns, s.source_bytes,
       julianday(c.created), c.sequence
FROM captures AS c
LEFT JOIN capture_sources AS s ON s.capture_id = c.id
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

// Fills an entry in place: at gallery scale every move of an entry (several hundred
// bytes) into a freshly reserved list costs as much as reading its row.
static Result<void> decode_entry_into(sqlite::Statement const& row, Entry& entry)
{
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

    // The provider is NOT NULL in a source row, so a NULL one means the outer join found
    // none and every other source column is NULL too.
    if (row.is_null(11))
        return {};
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
    return {};
}

Result<ListOrderKey> ListOrderKey::of_row(sqlite::Statement const& row, int day_column)
{
    auto sequence = TRY(row.integer(day_column + 1));
    return ListOrderKey { !row.is_null(day_column), row.real(day_column), sequence };
}

bool ListOrderKey::before(ListOrderKey const& a, ListOrderKey const& b)
{
    if (a.readable != b.readable)
        return a.readable;
    if (a.day != b.day)
        return a.day > b.day;
    return a.sequence > b.sequence;
}

Result<Entry> decode_entry(sqlite::Statement const& row)
{
    Entry entry;
    TRY(decode_entry_into(row, entry));
    return entry;
}

Result<std::vector<Entry>> read_entries(sqlite::Connection& connection)
{
    std::vector<Entry> entries;
    // Growing the list step by step moves every entry again at each step: with a hundred
    // thousand captures that costs as much as the query itself.
    auto count = TRY(connection.query_integer("SELECT count(*) FROM captures"));
    entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    // Mapped in one call rather than a fault at each fresh page as the rows arrive: those faults
    // were most of the reading's own time on a virtual machine.
    velmox::platform::advise_huge(entries.data(), entries.capacity() * sizeof(Entry));
    velmox::platform::prefault(entries.data(), entries.capacity() * sizeof(Entry));
    // The rows are ordered here, newest first as "julianday(c.created) DESC, c.sequence
    // DESC" would give them: SQLite's sorter would carry every column of every row and,
    // at gallery scale, spill them to temporary files, while this sorts the keys alone.
    struct Key {
        ListOrderKey order;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(entries.capacity());
    velmox::platform::prefault(keys.data(), keys.capacity() * sizeof(Key));
    // A bad row fails the load with the error of the first bad row in list order, so
    // the failures wait for the sort.
    std::vector<std::pair<std::size_t, velmox::Error>> failures;
    auto statement = TRY(connection.prepare(entry_query));
    while (TRY(statement.step())) {
        if (auto decoded = decode_entry_into(statement, entries.emplace_back()); !decoded)
            failures.emplace_back(keys.size(), std::move(decoded.error()));
        auto order = TRY(ListOrderKey::of_row(statement, 20));
        keys.push_back({ order, keys.size() });
    }
    // The sequence is unique, so the order is total and any sort gives the same list.
    std::ranges::sort(keys, ListOrderKey::before, &Key::order);
    if (!failures.empty()) {
        for (auto const& key : keys) {
            auto failed = std::ranges::find(failures, key.index, &std::pair<std::size_t, velmox::Error>::first);
            if (failed != failures.end())
                return velmox::fail(std::move(failed->second));
        }
    }
    // Permuted in place, one cycle at a time: a second list would touch as much fresh
    // memory again as the first, which is most of the cost of a large load.
    for (std::size_t start = 0; start < keys.size(); ++start) {
        if (keys[start].index == start)
            continue;
        Entry held = std::move(entries[start]);
        for (std::size_t position = start;;) {
            auto source = std::exchange(keys[position].index, position);
            if (source == start) {
                entries[position] = std::move(held);
                break;
            }
            entries[position] = std::move(entries[source]);
            position = source;
        }
    }
    return entries;
}

// The rows whose columns the entry decoder refuses, first in list order, found by a scan that
// reads a few numbers per row and builds no entry.
static constexpr std::string_view damaged_row_query = R"sql(
SELECT id FROM captures
WHERE NOT (typeof(width) = 'integer' AND width BETWEEN 0 AND 4294967295
    AND typeof(height) = 'integer' AND height BETWEEN 0 AND 4294967295
    AND typeof(bytes) = 'integer' AND bytes >= 0
    AND kind IN ('still', 'video')
    AND (source_window_id IS NULL OR (typeof(source_window_id) = 'integer' AND source_window_id BETWEEN 0 AND 4294967295)))
ORDER BY julianday(created) IS NULL, julianday(created) DESC, sequence DESC
LIMIT 1
)sql";

Result<void> check_entries(sqlite::Connection& connection)
{
    auto damaged = TRY(connection.prepare(damaged_row_query));
    if (!TRY(damaged.step()))
        return {};
    auto const id = damaged.text(0);
    // The row is decoded as a load would, so that the failure is the load's own.
    auto row = TRY(connection.prepare(fmt::format("{}WHERE c.id = ?1", entry_query)));
    TRY(row.bind({ sqlite::Value(id) }));
    if (!TRY(row.step()))
        return {};
    TRY(decode_entry(row));
    return {};
}

Result<std::vector<Entry>> load_entries(sqlite::Connection& connection)
{
    auto entries = TRY(read_entries(connection));
    for (auto const& entry : entries)
        TRY_CONTEXT(files::check_library_path(entry.file), fmt::format("unsafe capture path in library for {}", entry.id));
    return entries;
}

}
