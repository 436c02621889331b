#include "core/output/unique.hpp"

#include "core/config/file_io.hpp"
#include "platform/file_io.hpp"
#include "core/text/unicode.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/core.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace velmox_core::output {

using velmox::platform::full_sync;
using velmox::platform::system_error;
using velmox::platform::UniqueFd;
using velmox::platform::write_all;

namespace fs = std::filesystem;

static constexpr std::size_t copy_buffer_size = 8192;

static std::string shown(fs::path const& path)
{
    return text::to_utf8_lossy(path.native());
}

// One file name: no separator anywhere, not "." or "..". A NUL would silently cut the name
// short at the system call, so it is refused as well.
static bool is_one_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

namespace {
struct SplitName {
    std::string_view stem;
    std::optional<std::string_view> extension;
};
}

static SplitName split_name(std::string_view name)
{
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return { name, std::nullopt };
    return { name.substr(0, dot), name.substr(dot + 1) };
}

static std::string candidate(SplitName const& split, int number)
{
    if (split.extension)
        return fmt::format("{} {}.{}", split.stem, number, *split.extension);
    return fmt::format("{} {}", split.stem, number);
}

fs::path hidden_temporary_path(fs::path const& directory, std::string_view extension)
{
    return directory / fmt::format(".velmox-{}.{}", config::random_uuid_hex(), extension);
}

velmox::Result<bool> publish_file(fs::path const& temporary, fs::path const& target)
{
    // A hard link fails with EEXIST instead of replacing; the temporary name then goes.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    int error = errno;
    // File systems without hard links (FAT, some network ones) may still rename without
    // replacing.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        error = errno;
    }
    if (error == EEXIST)
        return false;
    return std::unexpected(system_error(fmt::format("could not create {}", shown(target)), error));
}

// Best effort: the file itself is synced, and some file systems refuse to sync a folder.
static void sync_directory(fs::path const& directory)
{
    UniqueFd const folder(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        (void)full_sync(folder.get());
}

velmox::Result<fs::path> publish_as_free(fs::path const& temporary, std::function<velmox::Result<fs::path>()> const& next_free)
{
    auto published = [&]() -> velmox::Result<fs::path> {
        UniqueFd const file(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file)
            return std::unexpected(system_error(fmt::format("could not open {}", shown(temporary)), errno));
        if (auto error = full_sync(file.get()))
            return std::unexpected(system_error(fmt::format("could not write {}", shown(temporary)), *error));
        fs::path target;
        // Each round is lost only to another process taking the name just offered.
        for (int round = 0; round < max_unique_candidates; ++round) {
            target = TRY(next_free());
            if (TRY(publish_file(temporary, target))) {
                sync_directory(target.parent_path());
                return target;
            }
        }
        return velmox::fail(fmt::format("could not find a free filename near {}", shown(target)));
    }();
    if (!published)
        ::unlink(temporary.c_str());
    return published;
}

namespace {
// The content being written under a hidden name in the target folder, so that a process
// killed meanwhile leaves no partial file under a name the user sees. Removed when dropped
// unless published.
struct HiddenFile {
    UniqueFd fd;
    fs::path path;
    fs::path requested; // the folder and name asked for; failures name its first free candidate

    HiddenFile() = default;
    HiddenFile(HiddenFile&& other) noexcept
        : fd(std::move(other.fd))
        , path(std::exchange(other.path, {}))
        , requested(std::move(other.requested))
    {
    }
    HiddenFile& operator=(HiddenFile&&) = delete;
    ~HiddenFile()
    {
        fd.reset();
        if (!path.empty())
            ::unlink(path.c_str());
    }
};
}

// The candidate a file written now would get: failures before the file has its name say
// which one it was to have, not the taken name the user asked for.
static fs::path free_candidate(fs::path const& requested)
{
    auto const directory = requested.parent_path();
    auto const name = requested.filename().string();
    auto const split = split_name(name);
    for (int number = 1; number <= max_unique_candidates; ++number) {
        auto path = directory / (number == 1 ? name : candidate(split, number));
        struct stat status { };
        if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT)
            return path;
    }
    return requested;
}

// Makes the directory, checks the name and creates the hidden file in it.
static velmox::Result<HiddenFile> create_hidden(fs::path const& directory, std::string_view name)
{
    if (!directory.empty()) {
        if (directory.native().find('\0') != std::string::npos)
            return std::unexpected(system_error(fmt::format("could not create output directory {}", shown(directory)), EINVAL));
        std::error_code error;
        fs::create_directories(directory, error);
        if (error)
            return velmox::fail(velmox::Error { fmt::format("could not create output directory {}", shown(directory)), { error.message() } });
    }
    if (!is_one_file_name(name))
        return velmox::fail(fmt::format("output name must be one filename, got {}", text::quoted(name)));

    HiddenFile file;
    file.requested = directory / std::string(name);
    auto path = hidden_temporary_path(directory, "tmp");
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int const error = errno;
        return std::unexpected(system_error(fmt::format("could not create {}", shown(free_candidate(file.requested))), error));
    }
    file.fd = UniqueFd(fd);
    file.path = std::move(path);
    return file;
}

// Gives the finished hidden file the first free candidate name, never replacing a file.
static velmox::Result<fs::path> publish_unique(HiddenFile& file, fs::path const& directory, std::string_view name, Sync sync = Sync::EachFile)
{
    file.fd.reset();
    auto const split = split_name(name);
    for (int number = 1; number <= max_unique_candidates; ++number) {
        auto const path = directory / (number == 1 ? std::string(name) : candidate(split, number));
        if (!TRY(publish_file(file.path, path)))
            continue;
        file.path.clear();
        if (sync == Sync::EachFile)
            sync_directory(directory);
        return path;
    }
    return velmox::fail(fmt::format("could not find a free filename for {} in {}", text::to_utf8_lossy(name), shown(directory)));
}

static velmox::Error write_failure(HiddenFile const& file, int error)
{
    return system_error(fmt::format("could not write {}", shown(free_candidate(file.requested))), error);
}

velmox::Result<fs::path> save_unique(fs::path const& directory, std::string_view name, std::span<std::uint8_t const> bytes)
{
    auto file = TRY(create_hidden(directory, name));
    if (auto error = write_all(file.fd.get(), bytes))
        return std::unexpected(write_failure(file, *error));
    if (auto error = full_sync(file.fd.get()))
        return std::unexpected(write_failure(file, *error));
    return publish_unique(file, directory, name);
}

// Streams `from` into `to` through one buffer; the errno of the failure otherwise.
static std::optional<int> copy_through_buffer(int from, int to)
{
    std::array<std::uint8_t, copy_buffer_size> buffer;
    while (true) {
        auto const got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return std::nullopt;
        if (auto error = write_all(to, std::span(buffer.data(), static_cast<std::size_t>(got))))
            return error;
    }
}

// Lets the kernel move the bytes (no copies through this process, and a reflink where the
// file system shares extents); falls back to the buffer where it cannot, such as across
// file systems on older kernels or from special files.
static std::optional<int> copy_stream(int from, int to)
{
    bool copied_any = false;
    while (true) {
        auto const got = ::copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 30, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && !copied_any && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF))
            return copy_through_buffer(from, to);
        if (got < 0)
            return errno;
        // Some kernels report nothing to copy for files whose size they do not know (/proc);
        // reading says for sure.
        if (got == 0)
            return copied_any ? std::nullopt : copy_through_buffer(from, to);
        copied_any = true;
    }
}

static int open_for_reading(fs::path const& path)
{
    // A NUL would cut the path short at the system call.
    if (path.native().find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

velmox::Result<fs::path> copy_unique(fs::path const& source, fs::path const& directory, std::string_view name, Sync sync)
{
    int const raw = open_for_reading(source);
    if (raw < 0)
        return std::unexpected(system_error(fmt::format("could not open {}", shown(source)), errno));
    UniqueFd const input(raw);

    auto const outer = fmt::format("could not copy {}", shown(source));
    auto file = TRY_CONTEXT(create_hidden(directory, name), outer);
    if (auto error = copy_stream(input.get(), file.fd.get()))
        return velmox::fail(outer, write_failure(file, *error));
    if (sync == Sync::EachFile) {
        if (auto error = full_sync(file.fd.get()))
            return velmox::fail(outer, write_failure(file, *error));
    }
    return TRY_CONTEXT(publish_unique(file, directory, name, sync), outer);
}

}
