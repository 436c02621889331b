#include "core/library/persistence.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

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

}
