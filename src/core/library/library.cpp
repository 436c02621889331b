#include "core/library/library.hpp"

#include "core/config/directories.hpp"
#include "core/library/files.hpp"
#include "core/library/persistence.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <system_error>

namespace velmox_core::library {

Result<std::filesystem::path> Library::dir_path()
{
    return TRY(config::app_support_dir()) / "library";
}

Result<Library> Library::open()
{
    return open(TRY(dir_path()));
}

Result<Library> Library::open(std::filesystem::path directory)
{
    std::error_code error;
    // SQLite reads a name that begins with "file:" as a URI; an absolute path never does.
    directory = std::filesystem::absolute(directory, error);
    if (error)
        return velmox::fail(fmt::format("could not create {}", directory.string()), velmox::Error { error.message(), {} });
    std::filesystem::create_directories(directory, error);
    if (error)
        return velmox::fail(fmt::format("could not create {}", directory.string()), velmox::Error { error.message(), {} });
    TRY(files::protect_path(directory));
    auto connection = TRY(persistence::open_database(directory));
    TRY(persistence::reconcile_exports_dir(connection, directory));
    TRY(persistence::reconcile_capture_files(connection, directory));
    Library library(std::move(directory), std::move(connection));
    library.data_version = TRY(persistence::data_version(library.connection));
    library.entries = TRY(persistence::load_entries(library.connection));
    return library;
}

domain::Entry const* Library::entry(std::string_view id) const
{
    for (auto const& entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

Result<bool> Library::refresh()
{
    auto version = TRY(persistence::data_version(connection));
    if (version == data_version)
        return false;
    auto loaded = TRY(persistence::load_entries(connection));
    data_version = version;
    if (loaded == entries)
        return false;
    entries = std::move(loaded);
    ++generation;
    return true;
}

}
