#include "platform/file_io.hpp"

#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>

namespace velmox::platform {

std::optional<int> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

std::optional<int> write_all(int fd, std::span<std::uint8_t const> bytes)
{
    return write_all(fd, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

// Direct transfers move whole pages between page-aligned memory and page-aligned offsets
// (4096 covers every logical block size in use); below a megabyte the cache costs little.
static constexpr std::size_t direct_page = 4096;
static constexpr std::size_t direct_minimum = std::size_t { 1 } << 20;

static bool on_page(void const* address)
{
    return reinterpret_cast<std::uintptr_t>(address) % direct_page == 0;
}

static bool at_page_offset(int fd)
{
    auto const offset = ::lseek(fd, 0, SEEK_CUR);
    return offset >= 0 && static_cast<std::uint64_t>(offset) % direct_page == 0;
}

// O_DIRECT on a descriptor while it lasts, when asked for and the file system allows it; the
// descriptor's flags as they were afterwards.
class DirectTransfers {
public:
    DirectTransfers(int fd, bool wanted)
        : m_fd(fd)
        , m_on(wanted && set(true))
    {
    }
    ~DirectTransfers() { stop(); }
    DirectTransfers(DirectTransfers const&) = delete;
    DirectTransfers& operator=(DirectTransfers const&) = delete;

    bool on() const { return m_on; }

    void stop()
    {
        if (std::exchange(m_on, false))
            set(false);
    }

private:
    bool set(bool direct) const
    {
        int const flags = ::fcntl(m_fd, F_GETFL);
        return flags >= 0 && ::fcntl(m_fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
    }

    int m_fd;
    bool m_on;
};

std::optional<int> write_all_uncached(int fd, std::span<std::uint8_t const> bytes)
{
    auto const whole_pages = bytes.size() / direct_page * direct_page;
    std::size_t written = 0;
    {
        DirectTransfers direct(fd, whole_pages >= direct_minimum && on_page(bytes.data()) && at_page_offset(fd));
        while (direct.on() && written < whole_pages) {
            auto const count = ::write(fd, bytes.data() + written, whole_pages - written);
            if (count < 0 && errno == EINTR)
                continue;
            // A file system that takes direct writes only of other sizes: the rest goes
            // through the cache from where the direct writes stopped.
            if (count < 0 && errno == EINVAL)
                break;
            if (count < 0)
                return errno;
            if (count == 0)
                return EIO;
            written += static_cast<std::size_t>(count);
        }
    }
    return write_all(fd, bytes.subspan(written));
}

std::optional<int> read_to_end(int fd, HugeByteBuffer& buffer)
{
    std::size_t filled = 0;
    while (true) {
        if (filled == buffer.size())
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, direct_page));
        auto const got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0) {
            buffer.resize(filled);
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
}

// Compares the file from `offset` with `expected`, a buffer's worth at a time: only as far as
// `expected` goes, or with `to_end` on to the file's end, which must come right after it.
static std::expected<bool, int> range_holds(int fd, std::uint64_t offset, std::span<std::uint8_t const> expected, bool to_end,
    HugeByteBuffer& piece, DirectTransfers& direct)
{
    std::size_t compared = 0;
    while (true) {
        auto const wanted = to_end ? piece.size() : std::min(piece.size(), expected.size() - compared);
        if (wanted == 0)
            return true;
        auto const got = ::pread(fd, piece.data(), wanted, static_cast<off_t>(offset + compared));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EINVAL && direct.on()) {
            direct.stop();
            continue;
        }
        if (got < 0)
            return std::unexpected(errno);
        if (got == 0)
            return compared == expected.size();
        auto const count = static_cast<std::size_t>(got);
        if (count > expected.size() - compared || std::memcmp(piece.data(), expected.data() + compared, count) != 0)
            return false;
        compared += count;
        // A short direct read leaves the offset off its page: the rest comes through the cache.
        if (count % direct_page != 0)
            direct.stop();
    }
}

std::expected<bool, int> file_holds_exactly(std::filesystem::path const& path, std::span<std::uint8_t const> expected)
{
    // One huge page each: page-aligned, as direct reads need, and a single fault to fill.
    constexpr std::size_t piece_bytes = std::size_t { 2 } << 20;
    constexpr std::size_t most_readers = 4;
    // The last piece runs to the file's end, and is empty when the file should end on a
    // piece's boundary: its read then shows whether more follows.
    std::size_t const pieces = expected.size() / piece_bytes + 1;
    bool const direct = expected.size() >= direct_minimum;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> differs = false;
    std::atomic<int> failure = 0;
    auto const fail_with = [&](int error) {
        int none = 0;
        failure.compare_exchange_strong(none, error);
    };
    run_in_parallel(std::min(pieces, most_readers), [&] {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            fail_with(errno);
            return;
        }
        HugeByteBuffer piece(piece_bytes);
        DirectTransfers transfers(fd.get(), direct && on_page(piece.data()));
        for (std::size_t index; !differs && !failure && (index = next.fetch_add(1)) < pieces;) {
            auto const begin = index * piece_bytes;
            bool const last = index + 1 == pieces;
            auto const held = range_holds(fd.get(), begin, expected.subspan(begin, last ? expected.size() - begin : piece_bytes), last,
                piece, transfers);
            if (!held)
                fail_with(held.error());
            else if (!*held)
                differs = true;
        }
    });
    if (failure)
        return std::unexpected(failure.load());
    return !differs;
}

std::optional<int> full_sync(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return std::nullopt;
}

void close_inherited_descriptors()
{
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
}

velmox::Error system_error(std::string message, int error)
{
    return velmox::Error { std::move(message), { std::generic_category().message(error) } };
}

}
