#include "core/library/persistence.hpp"

#include "core/library/schema.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <sys/stat.h>

namespace velmox_core::library::persistence {

std::filesystem::path database_path(std::filesystem::path const& directory)
{
    return directory / "library.sqlite3";
}

Result<sqlite::Connection> open_database(std::filesystem::path const& directory)
{
    auto path = database_path(directory);
    auto connection = TRY_CONTEXT(sqlite::Connection::open(path, sqlite::OpenMode::ReadWriteCreate),
        fmt::format("could not open {}", path.string()));

    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return velmox::fail(velmox::Error { std::strerror(errno), {} });
    if (::chmod(path.c_str(), 0600) != 0)
        return velmox::fail(fmt::format("could not protect {}", path.string()), velmox::Error { std::strerror(errno), {} });

    TRY(connection.set_busy_timeout(5000));
    TRY(connection.execute("PRAGMA foreign_keys=1"));
    auto version = TRY(connection.query_integer("PRAGMA user_version"));
    if (version == schema_version)
        return connection;
    if (version != 0 && (version < 4 || version > 12)) {
        return velmox::fail(fmt::format(
            "library schema version {} is not supported by this Velmox build (schema {}); use a compatible newer build to open {}; the library was not changed",
            version, schema_version, path.string()));
    }
    TRY(migrate(connection));
    return connection;
}

Result<std::int64_t> data_version(sqlite::Connection& connection)
{
    return connection.query_integer("PRAGMA data_version");
}

}
