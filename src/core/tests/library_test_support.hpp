#pragma once

#include "core/sqlite.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Helpers for the library tests: raw connections that play "another process", rows
// written behind the library's back, and a comparable picture of a schema.
namespace velmox_core::library::test {

template<typename T>
T value_or_throw(velmox::Result<T>&& result)
{
    if (!result)
        throw std::runtime_error(result.error().full());
    if constexpr (!std::is_void_v<T>)
        return std::move(result).value();
}

// A connection of its own to a database, set up as a library connection is.
inline sqlite::Connection connect(std::filesystem::path const& database)
{
    auto connection = value_or_throw(sqlite::Connection::open(database, sqlite::OpenMode::ReadWriteCreate));
    value_or_throw(connection.set_busy_timeout(5000));
    value_or_throw(connection.execute("PRAGMA foreign_keys=1"));
    return connection;
}

inline void exec(sqlite::Connection& connection, std::string const& script)
{
    value_or_throw(connection.execute_script(script));
}

inline std::int64_t integer(sqlite::Connection& connection, std::string const& sql)
{
    return value_or_throw(connection.query_integer(sql));
}

struct CaptureRow {
    std::string id;
    std::string created = "2026-03-01T10:00:00.000+00:00";
    std::string file; // "<id>.png" when empty
    std::int64_t width = 640;
    std::int64_t height = 480;
    std::int64_t bytes = 1234;
    std::string kind = "still";
    std::optional<std::int64_t> sequence; // one more than the largest when absent
    std::optional<std::string> source_app;
    std::optional<std::string> window_title;
    std::optional<std::int64_t> source_window_id;
};

// Inserts a capture with the columns every schema version has.
inline void insert_capture(sqlite::Connection& connection, CaptureRow const& row)
{
    auto sequence = row.sequence ? *row.sequence : integer(connection, "SELECT COALESCE(MAX(sequence), 0) + 1 FROM captures");
    std::string file = row.file.empty() ? row.id + ".png" : row.file;
    value_or_throw(connection.execute(
        "INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence, source_app, window_title, source_window_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        { row.id, row.created, file, row.width, row.height, row.bytes, row.kind, sequence, row.source_app,
            row.window_title, row.source_window_id }));
}

// Every column (table_xinfo), foreign key, index and trigger of a database, one line each.
inline std::vector<std::string> schema_snapshot(sqlite::Connection& connection)
{
    std::vector<std::string> lines;
    auto add_rows = [&](std::string const& prefix, std::string const& sql, std::string const& argument) {
        auto statement = value_or_throw(connection.prepare(sql));
        value_or_throw(statement.bind({ argument }));
        while (value_or_throw(statement.step())) {
            std::string line = prefix;
            for (int column = 0; column < 8; ++column)
                line += "|" + (statement.is_null(column) ? std::string("NULL") : statement.text(column));
            lines.push_back(line);
        }
    };
    std::vector<std::pair<std::string, std::string>> objects;
    {
        auto statement = value_or_throw(connection.prepare(
            "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"));
        while (value_or_throw(statement.step()))
            objects.emplace_back(statement.text(0), statement.text(1));
    }
    for (auto const& [type, name] : objects) {
        if (type == "table") {
            add_rows("column " + name, "SELECT name, type, \"notnull\", dflt_value, pk, hidden, NULL, NULL FROM pragma_table_xinfo(?)", name);
            add_rows("foreign key " + name, "SELECT \"table\", \"from\", \"to\", on_update, on_delete, seq, NULL, NULL FROM pragma_foreign_key_list(?)", name);
            add_rows("index of " + name, "SELECT name, \"unique\", origin, partial, NULL, NULL, NULL, NULL FROM pragma_index_list(?) ORDER BY name", name);
        } else if (type == "index") {
            add_rows("index " + name, "SELECT seqno, cid, name, desc, coll, key, NULL, NULL FROM pragma_index_xinfo(?)", name);
        }
        if (type == "index" || type == "trigger")
            add_rows(type + " sql " + name, "SELECT tbl_name, sql, NULL, NULL, NULL, NULL, NULL, NULL FROM sqlite_schema WHERE name = ?", name);
    }
    return lines;
}

// Bytes that pass as a PNG wherever only the signature is read, `size` long in all.
inline std::vector<std::uint8_t> png_bytes(std::size_t size = 64)
{
    std::vector<std::uint8_t> bytes { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    bytes.resize(std::max<std::size_t>(size, bytes.size()), 0x42);
    return bytes;
}

// Runs `count` copies of this test binary at once, each limited to `test` and told its
// number in VELMOX_TEST_CHILD and the library in VELMOX_TEST_LIBRARY_DIR.
inline std::vector<velmox::test::ProcessResult> run_children(std::string const& test, int count, std::filesystem::path const& dir)
{
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<velmox::test::ProcessResult> results(static_cast<std::size_t>(count));
    std::vector<std::thread> children;
    for (int i = 0; i < count; ++i) {
        children.emplace_back([&, i] {
            velmox::test::RunOptions options;
            options.environment = { { "VELMOX_TEST_LIBRARY_DIR", dir.string() }, { "VELMOX_TEST_CHILD", std::to_string(i + 1) } };
            results[static_cast<std::size_t>(i)] = velmox::test::run_process({ self, "--gtest_filter=" + test }, options);
        });
    }
    for (auto& child : children)
        child.join();
    return results;
}

}
