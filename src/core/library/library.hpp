#pragma once

#include "core/config/preferences.hpp"
#include "core/library/domain.hpp"
#include "core/sqlite.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velmox_core {
using velmox::Result;
}

namespace velmox_core::library {

// An open capture library: its directory, this process's own connection to its database
// and every capture, newest first. Used by one thread at a time; every process and
// worker thread opens its own.
class Library {
public:
    // The default library directory, "library" in the application support directory.
    // Fails like config::app_support_dir ("HOME is not set", "HOME is not an absolute
    // path: …").
    static Result<std::filesystem::path> dir_path();

    // Opens the library in the default directory.
    static Result<Library> open();
    // Opens the library in `directory`: creates it (0700), opens and migrates the
    // database, removes orphaned flattened exports and loads every entry. Fails with
    // "could not create {}", the database's and migration's errors, or the first bad
    // row's. The library then stays with the calling thread.
    static Result<Library> open(std::filesystem::path directory);

    Library(Library&&) = default;
    Library& operator=(Library&&) = default;

    // The entry with that id in `entries`; no database access.
    domain::Entry const* entry(std::string_view id) const;

    // Reloads the entries when another connection has committed since the last load.
    // True when `entries` was replaced (and `generation` moved), false when nothing
    // changed; on failure the list is kept and the next call tries again.
    Result<bool> refresh();

    // The limits the sweep after an addition applies; none after open. Whoever opens a
    // library to add captures copies the user's preferences in.
    config::RetentionPreferences retention;
    std::filesystem::path dir;
    std::vector<domain::Entry> entries;
    sqlite::Connection connection;
    // The data_version at which `entries` was last loaded.
    std::int64_t data_version = 0;
    // Moves by one each time this library changes `entries`.
    std::uint64_t generation = 0;

private:
    Library(std::filesystem::path directory, sqlite::Connection connection)
        : dir(std::move(directory))
        , connection(std::move(connection))
    {
    }
};

}
