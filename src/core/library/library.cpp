#include "core/library/library.hpp"

#include "core/config/directories.hpp"
#include "core/library/files.hpp"
#include "core/library/persistence.hpp"

#include <algorithm>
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
    auto dir = TRY(dir_path());
    return open(std::move(dir));
}

Result<Library> Library::open(std::filesystem::path directory)
{
    auto library = TRY(open_deferred(std::move(directory)));
    library.entries = TRY(persistence::load_entries(library.connection));
    return library;
}

Result<Library> Library::open_deferred()
{
    return open_deferred(TRY(dir_path()));
}

Result<Library> Library::open_deferred(std::filesystem::path directory)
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
    // SQLite's own failures here ("database is locked") name no file.
    auto const context = fmt::format("could not open {}", persistence::database_path(directory).string());
    TRY_CONTEXT(persistence::reconcile_exports_dir(connection, directory), context);
    TRY_CONTEXT(persistence::reconcile_capture_files(connection, directory), context);
    Library library(std::move(directory), std::move(connection));
    library.data_version = TRY_CONTEXT(persistence::data_version(library.connection), context);
    // A damaged row fails the open here as it fails a full load, before anything is added.
    if (!persistence::rows_known_sound(library.connection, persistence::database_path(library.dir)))
        TRY(persistence::check_entries(library.connection));
    library.entries = EntryList::deferred(library.connection);
    return library;
}

Library::~Library()
{
    // The rows were sound when checked or loaded, and this library's own writes keep them so:
    // the next deferred open can skip its scan unless someone else wrote since.
    if (connection.raw())
        persistence::remember_sound_rows(connection, persistence::database_path(dir), data_version);
}

Library::Library(Library&& other) noexcept
    : retention(std::move(other.retention))
    , dir(std::move(other.dir))
    , entries(std::move(other.entries))
    , connection(std::move(other.connection))
    , data_version(other.data_version)
    , generation(other.generation)
    , m_ranking(std::move(other.m_ranking))
{
    entries.rebind(connection);
}

Library& Library::operator=(Library&& other) noexcept
{
    retention = std::move(other.retention);
    dir = std::move(other.dir);
    entries = std::move(other.entries);
    connection = std::move(other.connection);
    data_version = other.data_version;
    generation = other.generation;
    m_ranking = std::move(other.m_ranking);
    entries.rebind(connection);
    return *this;
}

domain::Entry const* Library::entry(std::string_view id) const
{
    auto const& list = entries.list();
    // The index can be stale, since `entries` is changed in place; a position counts only when
    // the entry there still has the id.
    if (auto const indexed = m_entry_index.find(id);
        indexed != m_entry_index.end() && indexed->second < list.size() && list[indexed->second].id == id)
        return &list[indexed->second];
    auto const found = std::ranges::find(list, id, &domain::Entry::id);
    if (found == list.end())
        return nullptr;
    // A walk over every capture (the editor's bootstrap, a gallery page) would otherwise search
    // the whole list for each one. The index is made again only after several searches it could
    // not answer, so that a run of deletions, each of which stales it, costs no more than before.
    if (++m_entry_index_misses >= 32) {
        m_entry_index_misses = 0;
        m_entry_index.clear();
        m_entry_index.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            m_entry_index.try_emplace(list[i].id, i);
    }
    return &*found;
}

Result<bool> Library::refresh()
{
    auto version = TRY(persistence::data_version(connection));
    if (version == data_version)
        return false;
    if (!entries.loaded()) {
        // Nothing read yet: the first use reads the rows as they are then.
        data_version = version;
        return false;
    }
    auto loaded = TRY(persistence::load_entries(connection));
    data_version = version;
    if (loaded == entries.list())
        return false;
    entries = std::move(loaded);
    ++generation;
    return true;
}

}
