/*
 * Checks library-relative paths, writes, moves and deletes the files they name, and reads the
 * provenance of a file on disk. A replacement is first staged: the bytes go to a synced temporary
 * file beside the target, which then gets the target's name by rename or link, followed by a sync
 * of the directory. Deleting a capture checks each stored path before touching the disk and
 * collects warnings instead of stopping. The functions share no state, and steps that clean up
 * after a failure keep the first error number for the report.
 */
#include "core/library/files.hpp"

#include "core/config/file_io.hpp"
#include "platform/file_io.hpp"
#include "core/text/unicode.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmox_core::library::files {

// Carries the system's text alone, without a path; fail_errno is the variant that adds a message.
static velmox::Error system_error(int error)
{
    return velmox::Error { std::strerror(error), {} };
}

static std::unexpected<velmox::Error> fail_errno(std::string message, int error)
{
    return velmox::fail(velmox::platform::system_error(std::move(message), error));
}

using velmox::platform::full_sync;
using velmox::platform::UniqueFd;
using velmox::platform::write_all;

// Judges the text alone and never looks at the disk. "a//b", "a/./b" and "a/" pass; "./a", "/a"
// and "a/../b" fail.
Result<void> check_library_path(std::string_view relative)
{
    auto invalid = [&] { return velmox::fail(fmt::format("invalid library-relative path {}", relative)); };
    // A NUL would end the C string early, so the system would act on a shorter path than the one
    // checked.
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return invalid();
    bool first = true;
    std::size_t start = 0;
    // For "a/" the second pass starts at 2, the size, where substr still gives a valid empty
    // component. The last component sets start past the size, which ends the loop.
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        auto component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        if (component == ".." || (first && component == "."))
            return invalid();
        first = false;
    }
    return {};
}

Result<std::filesystem::path> checked_library_path(std::filesystem::path const& directory, std::string_view relative)
{
    TRY(check_library_path(relative));
    return directory / std::filesystem::path(std::string(relative));
}

Result<void> protect_path(std::filesystem::path const& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return velmox::fail(system_error(errno));
    // Only the owner keeps access; the execute bit is what lets a directory be entered.
    if (::chmod(path.c_str(), 0700) != 0)
        return fail_errno(fmt::format("could not protect {}", path.string()), errno);
    return {};
}

static int create_exclusive(std::filesystem::path const& path)
{
    // O_EXCL makes the call fail when the name exists, so callers that unlink after a later error
    // remove only a file they created themselves.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

Result<void> write_new_library_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes)
{
    UniqueFd fd(create_exclusive(path));
    if (!fd)
        return fail_errno(fmt::format("could not create {}", path.string()), errno);
    // write_all returns its error number, so the unlink below cannot overwrite it through errno.
    if (auto error = write_all(fd.get(), bytes)) {
        ::unlink(path.c_str());
        return fail_errno(fmt::format("could not write {}", path.string()), *error);
    }
    if (auto error = full_sync(fd.get())) {
        ::unlink(path.c_str());
        return fail_errno(fmt::format("could not sync {}", path.string()), *error);
    }
    fd.reset();
    return {};
}

Result<std::filesystem::path> stage_library_file(std::filesystem::path const& target, std::span<std::uint8_t const> bytes)
{
    auto name = target.filename().string();
    if (text::to_utf8_lossy(name) != name)
        name = "library";
    // Staging in the target's own directory keeps both names on one file system, which rename and
    // link require. A target "a.png" gives ".a.png.tmp-" followed by the random hex.
    auto temporary = target.parent_path() / fmt::format(".{}.tmp-{}", name, config::random_uuid_hex());
    UniqueFd fd(create_exclusive(temporary));
    if (!fd)
        return fail_errno(fmt::format("could not create {}", temporary.string()), errno);
    // The sync runs only after a complete write, and a failure of either is reported as a failed
    // write.
    auto error = velmox::platform::write_all_uncached(fd.get(), bytes);
    if (!error)
        error = full_sync(fd.get());
    if (error) {
        ::unlink(temporary.c_str());
        return fail_errno(fmt::format("could not write {}", temporary.string()), *error);
    }
    // From here the caller owns the temporary file and has to pass it to install_staged_file or
    // link_staged_file, or remove it.
    return temporary;
}

static Result<void> sync_directory_of(std::filesystem::path const& target)
{
    auto directory = target.parent_path();
    // A bare file name has an empty parent path, which open would refuse, so "." stands in for it.
    UniqueFd directory_fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_fd)
        return velmox::fail(system_error(errno));
    if (auto sync_error = full_sync(directory_fd.get()))
        return velmox::fail(system_error(*sync_error));
    return {};
}

// Gives the staged file its name with `place` (rename or link); on failure the staged file
// goes. The new name is durable only once the directory is synced.
static Result<void> place_staged_file(std::filesystem::path const& temporary, std::filesystem::path const& target,
    int (*place)(char const*, char const*), std::string_view failure)
{
    if (place(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, because the unlink may change errno.
        int place_error = errno;
        ::unlink(temporary.c_str());
        return fail_errno(fmt::format("{} {}", failure, target.string()), place_error);
    }
    // An error from this sync reaches the caller although the target already has its new name.
    return sync_directory_of(target);
}

Result<void> install_staged_file(std::filesystem::path const& temporary, std::filesystem::path const& target)
{
    // rename swaps an existing target in one step, so a reader sees either the old content or the
    // new.
    return place_staged_file(temporary, target, ::rename, "could not replace");
}

Result<void> link_staged_file(std::filesystem::path const& temporary, std::filesystem::path const& target)
{
    // link fails when the target exists, so this variant never overwrites a file.
    return place_staged_file(temporary, target, ::link, "could not create");
}

Result<void> replace_library_file(std::filesystem::path const& target, std::span<std::uint8_t const> bytes)
{
    // A failed staging returns here, before the target has been touched.
    auto temporary = TRY(stage_library_file(target, bytes));
    return install_staged_file(temporary, target);
}

// Copies the content and permission bits, synced, so that the source may be removed.
// `touched` tells whether the destination was opened, and so may hold a partial copy.
static int copy_contents(std::filesystem::path const& source, std::filesystem::path const& destination, bool& touched)
{
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return errno;
    struct stat status { };
    if (::fstat(in.get(), &status) != 0)
        return errno;
    // Keeps the permission, set-id and sticky bits and drops the file type.
    mode_t mode = status.st_mode & 07777;
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!out)
        return errno;
    touched = true;
    // open applies the umask and ignores the mode for an existing file, so the bits are set again:
    // 0664 under a umask of 022 would otherwise end up as 0644.
    if (::fchmod(out.get(), mode) != 0)
        return errno;
    std::vector<std::uint8_t> buffer(1 << 20);
    while (true) {
        auto got = ::read(in.get(), buffer.data(), buffer.size());
        // A signal that arrived before any data was read is no failure, so the read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        // A read may return less than the buffer holds, so only the bytes received are written.
        if (auto error = write_all(out.get(), std::span<std::uint8_t const>(buffer.data(), static_cast<std::size_t>(got))))
            return *error;
    }
    // move_file deletes the source next, so the copy has to reach the disk first.
    if (auto error = full_sync(out.get()))
        return *error;
    return 0;
}

Result<void> move_file(std::filesystem::path const& source, std::filesystem::path const& destination)
{
    // rename cannot cross file systems. Any failure of it, whatever the cause, leads to the copy
    // below.
    if (::rename(source.c_str(), destination.c_str()) == 0)
        return {};
    // A destination the copy never opened is not ours to remove: it may be another file.
    bool touched = false;
    if (int error = copy_contents(source, destination, touched)) {
        if (touched)
            ::unlink(destination.c_str());
        return velmox::fail(system_error(error));
    }
    // If the source cannot be removed the copy is taken back, so the file does not stay in both
    // places.
    if (::unlink(source.c_str()) != 0) {
        int error = errno;
        ::unlink(destination.c_str());
        return velmox::fail(system_error(error));
    }
    return {};
}

void remove_file(std::filesystem::path const& path, std::vector<std::string>& warnings)
{
    // A file that is already gone counts as removed, so repeating a deletion adds no warning.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return;
    warnings.push_back(fmt::format("could not remove {}: {}", path.string(), std::strerror(errno)));
}

std::vector<std::string> remove_capture_files(std::filesystem::path const& directory, domain::RemovedCapture const& removed)
{
    std::vector<std::string> warnings;
    if (auto file = checked_library_path(directory, removed.entry.file)) {
        auto sidecar = *file;
        // Replaces the last extension and supplies the dot: "a.png" becomes "a.pointer.json". A
        // capture without such a file causes no warning.
        sidecar.replace_extension("pointer.json");
        remove_file(sidecar, warnings);
        remove_file(*file, warnings);
    } else {
        warnings.push_back(fmt::format("refused unsafe capture path: {}", file.error().full()));
    }
    // Handled apart from the capture file, so a refused capture path does not keep the thumbnail
    // from being removed.
    if (removed.thumbnail) {
        if (auto thumbnail = checked_library_path(directory, *removed.thumbnail))
            remove_file(*thumbnail, warnings);
        else
            warnings.push_back(fmt::format("refused unsafe thumbnail path: {}", thumbnail.error().full()));
    }
    return warnings;
}

}

namespace velmox_core::library::domain {

static filename::OffsetDateTime local_time(struct statx_timestamp const& timestamp)
{
    return filename::OffsetDateTime::in_local_zone(
        filename::Instant(std::chrono::seconds(timestamp.tv_sec) + std::chrono::nanoseconds(timestamp.tv_nsec)));
}

Result<ScreenshotProvenance::OfFile> ScreenshotProvenance::of_file(std::filesystem::path const& path)
{
    auto const& given = path.native();
    // realpath would stop at the NUL and resolve a different, shorter path.
    if (given.find('\0') != std::string::npos)
        return velmox::fail(fmt::format("could not resolve {}", path.string()), velmox::Error { "path contains a NUL byte", {} });
    char* resolved_raw = ::realpath(given.c_str(), nullptr);
    if (!resolved_raw)
        return velmox::fail(fmt::format("could not resolve {}", path.string()), velmox::Error { std::strerror(errno), {} });
    std::string resolved(resolved_raw);
    // Given a null buffer, realpath allocates the result with malloc, so it is released with free
    // once copied.
    std::free(resolved_raw);

    struct statx status { };
    if (::statx(AT_FDCWD, resolved.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return velmox::fail(fmt::format("could not inspect {}", resolved), velmox::Error { std::strerror(errno), {} });
    // The mask tells which fields the file system really supplied; the others must not be relied
    // on.
    if (!(status.stx_mask & STATX_MTIME))
        return velmox::fail(fmt::format("could not read the modification time of {}", path.string()));
    auto const& modified = status.stx_mtime;
    if (modified.tv_sec < 0)
        return velmox::fail("file modification time is before the Unix epoch");
    constexpr std::uint64_t per_second = 1'000'000'000;
    auto seconds = static_cast<std::uint64_t>(modified.tv_sec);
    // Tests the limit by division, because the product itself could wrap. With 18446744073
    // seconds, 709551615 nanoseconds still fit exactly, while one more lowers the quotient to
    // 18446744072 and the time is refused.
    if (seconds > (UINT64_MAX - modified.tv_nsec) / per_second)
        return velmox::fail("file modification time is too large");

    OfFile result;
    result.provenance.path = text::to_utf8_lossy(resolved);
    result.provenance.modified_ns = seconds * per_second + modified.tv_nsec;
    result.provenance.source_bytes = status.stx_size;
    result.created = local_time((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime);
    return result;
}

}
