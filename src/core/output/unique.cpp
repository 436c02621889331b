#include "core/output/unique.hpp"

#include "platform/file_io.hpp"
#include "core/text/unicode.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <optional>
#include <system_error>
#include <unistd.h>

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

namespace {
struct CreatedFile {
    UniqueFd fd;
    fs::path path;
};
}

// Makes the directory and exclusively creates the first free candidate in it.
static velmox::Result<CreatedFile> create_unique(fs::path const& directory, std::string_view name)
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

    auto const split = split_name(name);
    for (int number = 1; number <= max_unique_candidates; ++number) {
        auto const path = directory / (number == 1 ? std::string(name) : candidate(split, number));
        int fd = -1;
        do
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0)
            return CreatedFile { UniqueFd(fd), path };
        if (errno == EEXIST)
            continue;
        return std::unexpected(system_error(fmt::format("could not create {}", shown(path)), errno));
    }
    return velmox::fail(fmt::format("could not find a free filename for {} in {}", text::to_utf8_lossy(name), shown(directory)));
}

// Ends a failed write: the half-written file goes, and the failure names it.
static velmox::Error abandon(CreatedFile& file, int error)
{
    file.fd.reset();
    ::unlink(file.path.c_str());
    return system_error(fmt::format("could not write {}", shown(file.path)), error);
}

velmox::Result<fs::path> save_unique(fs::path const& directory, std::string_view name, std::span<std::uint8_t const> bytes)
{
    auto file = TRY(create_unique(directory, name));
    if (auto error = write_all(file.fd.get(), bytes))
        return std::unexpected(abandon(file, *error));
    if (auto error = full_sync(file.fd.get()))
        return std::unexpected(abandon(file, *error));
    file.fd.reset();
    return std::move(file.path);
}

// Streams `from` into `to` through one buffer; the errno of the failure otherwise.
static std::optional<int> copy_stream(int from, int to)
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

static int open_for_reading(fs::path const& path)
{
    // A NUL would cut the path short at the system call.
    if (path.native().find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

velmox::Result<fs::path> copy_unique(fs::path const& source, fs::path const& directory, std::string_view name)
{
    int const raw = open_for_reading(source);
    if (raw < 0)
        return std::unexpected(system_error(fmt::format("could not open {}", shown(source)), errno));
    UniqueFd const input(raw);

    auto const outer = fmt::format("could not copy {}", shown(source));
    auto file = TRY_CONTEXT(create_unique(directory, name), outer);
    if (auto error = copy_stream(input.get(), file.fd.get()))
        return velmox::fail(outer, abandon(file, *error));
    if (auto error = full_sync(file.fd.get()))
        return velmox::fail(outer, abandon(file, *error));
    file.fd.reset();
    return std::move(file.path);
}

}
