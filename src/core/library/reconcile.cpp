#include "core/library/persistence.hpp"

#include "platform/log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmox_core::library::persistence {

struct DirDeleter {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

static bool is_hex(std::string_view text)
{
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The usual text forms of a UUID: 32 digits, hyphenated, braced or as a URN.
static bool parses_as_uuid(std::string_view text)
{
    if (text.size() == 32)
        return is_hex(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    else if (text.size() == 45 && text.starts_with("urn:uuid:"))
        text = text.substr(9);
    if (text.size() != 36)
        return false;
    for (std::size_t i : { 8u, 13u, 18u, 23u }) {
        if (text[i] != '-')
            return false;
    }
    return is_hex(text.substr(0, 8)) && is_hex(text.substr(9, 4)) && is_hex(text.substr(14, 4))
        && is_hex(text.substr(19, 4)) && is_hex(text.substr(24, 12));
}

static bool is_flattened_export_name(std::string_view name)
{
    if (name.size() < 4 || !(name.ends_with(".png") || name.ends_with(".gif")))
        return false;
    return parses_as_uuid(name.substr(0, name.size() - 4));
}

static Result<std::set<std::string>> referenced_exports(sqlite::Connection& connection)
{
    std::set<std::string> files;
    auto statement = TRY(connection.prepare("SELECT file FROM exports"));
    while (TRY(statement.step()))
        files.insert(statement.text(0));
    return files;
}

static velmox::Error system_error(int error)
{
    return velmox::Error { std::strerror(error), {} };
}

Result<void> reconcile_exports_dir(sqlite::Connection& connection, std::filesystem::path const& directory)
{
    auto exports = directory / "exports";
    // The folder is listed only once the write lock is held, so that no other process
    // can add an export, or remove an orphan, between the listing and the removals.
    auto transaction = TRY(sqlite::Transaction::immediate(connection));
    std::unique_ptr<DIR, DirDeleter> listing(::opendir(exports.c_str()));
    if (!listing) {
        if (errno == ENOENT)
            return transaction.commit();
        return velmox::fail(fmt::format("could not inspect {}", exports.string()), system_error(errno));
    }
    auto referenced = TRY(referenced_exports(connection));
    while (true) {
        errno = 0;
        auto const* item = ::readdir(listing.get());
        if (!item) {
            if (errno != 0)
                return velmox::fail(system_error(errno));
            break;
        }
        std::string_view name = item->d_name;
        if (!is_flattened_export_name(name))
            continue;
        struct stat status { };
        if (::fstatat(::dirfd(listing.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Another process removed it between the listing and now.
            if (errno == ENOENT)
                continue;
            return velmox::fail(system_error(errno));
        }
        if (!S_ISREG(status.st_mode))
            continue;
        if (referenced.contains(fmt::format("exports/{}", name)))
            continue;
        auto path = exports / name;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return velmox::fail(fmt::format("could not remove orphaned cloud export {}", path.string()), system_error(errno));
    }
    return transaction.commit();
}

// A capture id as new_capture_id makes it: "%Y%m%d-%H%M%S%3f", a hyphen, 32 hex digits.
static bool is_capture_id(std::string_view text)
{
    auto digits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
    return text.size() == 8 + 1 + 9 + 1 + 32 && digits(text.substr(0, 8)) && text[8] == '-' && digits(text.substr(9, 9))
        && text[18] == '-' && is_hex(text.substr(19));
}

// ".<name>.tmp-<32 hex digits>", as files::stage_library_file names them.
static bool is_staged_name(std::string_view name)
{
    auto marker = name.rfind(".tmp-");
    return name.starts_with('.') && marker != std::string_view::npos && marker > 0 && name.size() - marker == 5 + 32
        && is_hex(name.substr(marker + 5));
}

// Calls `visit` with the name and status of each staged file in `folder` (see is_staged_name);
// a missing folder has none. Other names are not even looked at, so a folder of a hundred
// thousand captures costs one listing.
template<typename Visit>
static Result<void> each_staged_file(std::filesystem::path const& folder, Visit const& visit)
{
    std::unique_ptr<DIR, DirDeleter> listing(::opendir(folder.c_str()));
    if (!listing) {
        if (errno == ENOENT)
            return {};
        return velmox::fail(fmt::format("could not inspect {}", folder.string()), system_error(errno));
    }
    while (true) {
        errno = 0;
        auto const* item = ::readdir(listing.get());
        if (!item && errno != 0)
            return velmox::fail(system_error(errno));
        if (!item)
            return {};
        if (!is_staged_name(item->d_name))
            continue;
        struct stat status { };
        if (::fstatat(::dirfd(listing.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        visit(std::string_view(item->d_name), status);
    }
}

static void remove_leftover(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) == 0)
        velmox::log::info("velmox_core::library", "removed {}, left by an addition that never finished", path.string());
    else if (errno != ENOENT)
        velmox::log::warn("velmox_core::library", "could not remove {}: {}", path.string(), std::strerror(errno));
}

static bool is_capture_file_name(std::string_view name)
{
    auto dot = name.find('.');
    return dot != std::string_view::npos && is_capture_id(name.substr(0, dot));
}

static bool is_thumbnail_file_name(std::string_view name)
{
    return name.size() == 32 + 13 && name.ends_with(".thumb-v1.png") && is_hex(name.substr(0, 32));
}

struct SweptFolder {
    std::filesystem::path folder;
    char const* named_query; // whether a row names ?1
    std::string_view row_prefix; // what rows put before a file name of this folder
    bool (*is_library_name)(std::string_view);
};

// Removes what additions that died left in a folder: staged files older than a minute (a
// younger one may be another process's addition in progress), and a file no row names whose
// staged twin is still there, proof that its addition died between naming the file and
// committing its row. Any other file no row lists may be the user's (a lost or restored
// database) and stays.
static Result<void> sweep(sqlite::Connection& connection, SweptFolder const& swept)
{
    constexpr auto staged_lifetime = std::chrono::minutes(1);
    auto const now = std::chrono::system_clock::now();
    std::vector<std::pair<std::string, bool>> staged;
    TRY(each_staged_file(swept.folder, [&](std::string_view name, struct stat const& status) {
        auto const modified = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec));
        staged.emplace_back(name, now - modified > staged_lifetime);
    }));
    for (auto const& [name, abandoned] : staged) {
        auto const target = name.substr(1, name.rfind(".tmp-") - 1);
        if (swept.is_library_name(target) && ::faccessat(AT_FDCWD, (swept.folder / target).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            auto statement = TRY(connection.prepare(swept.named_query));
            TRY(statement.bind({ fmt::format("{}{}", swept.row_prefix, target) }));
            if (!TRY(statement.step()))
                remove_leftover(swept.folder / target);
        }
        if (abandoned)
            remove_leftover(swept.folder / name);
    }
    return {};
}

Result<void> reconcile_capture_files(sqlite::Connection& connection, std::filesystem::path const& directory)
{
    auto transaction = TRY(sqlite::Transaction::immediate(connection));
    TRY(sweep(connection, { directory, "SELECT 1 FROM captures WHERE file = ?1", "", is_capture_file_name }));
    TRY(sweep(connection, { directory / "thumbnails", "SELECT 1 FROM thumbnails WHERE file = ?1", "thumbnails/", is_thumbnail_file_name }));
    return transaction.commit();
}

}
