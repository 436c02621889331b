#include "core/library/persistence.hpp"

#include "core/library/schema.hpp"
#include "platform/log.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <optional>
#include <system_error>
#include <sys/stat.h>

namespace velmox_core::library::persistence {

static constexpr std::string_view log_target = "velmox_core::library";

std::filesystem::path database_path(std::filesystem::path const& directory)
{
    return directory / "library.sqlite3";
}

// Capture files in the library folder: everything but the database, its companions,
// hidden files and the pointer-track sidecars.
static std::size_t count_capture_files(std::filesystem::path const& directory)
{
    std::size_t count = 0;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(directory, error)) {
        auto const name = entry.path().filename().string();
        if (name.starts_with(".") || name.starts_with("library.sqlite3") || name.ends_with(".pointer.json"))
            continue;
        if (entry.is_regular_file(error))
            ++count;
    }
    return count;
}

// Everything after the file is open. Its failures name no file ("file is not a database"),
// so the caller adds the path. A refused version is its own failure, with the path in it.
static Result<std::optional<std::int64_t>> prepare(sqlite::Connection& connection)
{
    TRY(connection.set_busy_timeout(5000));
    TRY(connection.execute("PRAGMA foreign_keys=1"));
    auto version = TRY(connection.query_integer("PRAGMA user_version"));
    if (version == schema_version)
        return std::nullopt;
    if (version != 0 && (version < 4 || version > 12))
        return version;
    TRY(migrate(connection));
    return std::nullopt;
}

Result<sqlite::Connection> open_database(std::filesystem::path const& directory)
{
    auto path = database_path(directory);
    auto const context = fmt::format("could not open {}", path.string());
    auto connection = TRY_CONTEXT(sqlite::Connection::open(path, sqlite::OpenMode::ReadWriteCreate), context);

    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return velmox::fail(velmox::Error { std::strerror(errno), {} });
    if (::chmod(path.c_str(), 0600) != 0)
        return velmox::fail(fmt::format("could not protect {}", path.string()), velmox::Error { std::strerror(errno), {} });

    // SQLite takes a missing or empty file for a new database. When the folder already
    // holds captures, the old database was lost (truncated, say), and the user should
    // learn why the library looks empty.
    bool const created = status.st_size == 0;
    auto refused = TRY_CONTEXT(prepare(connection), context);
    if (refused) {
        return velmox::fail(fmt::format(
            "library schema version {} is not supported by this Velmox build (schema {}); use a compatible newer build to open {}; the library was not changed",
            *refused, schema_version, path.string()));
    }
    if (created) {
        if (auto const unlisted = count_capture_files(directory); unlisted > 0)
            velmox::log::warn(log_target, "library database {} was empty and has been created anew; {} capture files in {} are not listed in it",
                path.string(), unlisted, directory.string());
    }
    return connection;
}

Result<std::int64_t> data_version(sqlite::Connection& connection)
{
    return connection.query_integer("PRAGMA data_version");
}

}
