/*
 * Gives a recording its file on disk and decides under which name, if any, that file survives. A
 * file starts out either under its own name or under a hidden, locked one, and is unlinked on
 * destruction unless it was marked as kept. Publishing moves a hidden file to its target or to a
 * numbered neighbour and then marks it kept. The sweep relies on the same lock: a hidden file
 * whose lock can be taken has no recorder any more and is deleted.
 */
#include "core/record/output_file.hpp"

#include "core/config/file_io.hpp"
#include "core/output/unique.hpp"
#include "core/text/unicode.hpp"
#include "platform/file_io.hpp"
#include "platform/log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmox_core::record {

static constexpr char const* log_target = "velmox_core::record";

static constexpr std::string_view hidden_suffix = ".partial";
// Length of the hexadecimal id in a hidden name; the name check counts back this many characters,
// so it has to match what create_hidden() puts there.
static constexpr std::size_t hidden_id_size = 32;

OutputFile::OutputFile(std::filesystem::path path, int fd, std::optional<std::filesystem::path> target)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_target(std::move(target))
{
}

// The source is left with descriptor -1, which its destructor takes as nothing to do; otherwise
// the moved-from object would unlink the file and close the descriptor under the new owner.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_keep(other.m_keep)
    , m_target(std::move(other.m_target))
{
}

OutputFile::~OutputFile()
{
    if (m_fd < 0)
        return;
    if (!m_keep)
        ::unlink(m_path.c_str());
    // Closing lets go of the lock only after the name is gone, so no sweep removes a file
    // that is being published or kept.
    close(m_fd);
}

static velmox::Error creation_error(std::filesystem::path const& path, int error)
{
    return velmox::Error { fmt::format("could not create {}", path.string()), { std::strerror(error) } };
}

velmox::Result<OutputFile> OutputFile::create(std::filesystem::path path)
{
    // O_EXCL makes the test for an existing file and the creation one step, and refuses a
    // dangling symbolic link too.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
        return velmox::fail(fmt::format("{} already exists", path.string()));
    if (fd < 0)
        return velmox::fail(creation_error(path, errno));
    return OutputFile(std::move(path), fd, std::nullopt);
}

// Bytes written before a failure stay in the file; it goes with the object unless it is kept.
velmox::Result<void> OutputFile::write(std::string_view bytes)
{
    if (auto error = velmox::platform::write_all(m_fd, bytes))
        return velmox::fail(velmox::platform::system_error(fmt::format("could not write {}", m_path.string()), *error));
    return {};
}

velmox::Result<OutputFile> OutputFile::create_hidden(std::filesystem::path target)
{
    auto folder = target.parent_path();
    auto base = fmt::format(".{}.{}", target.filename().string(), config::random_uuid_hex());
    // The file is locked under a name the sweep ignores and only then takes its sweepable
    // name, so a sweep never finds it unlocked.
    auto creating = folder / (base + ".creating");
    // For a target "clip.mp4" this is ".clip.mp4.<32 hex digits>.partial", in the same folder, so
    // the later move to the final name stays within one directory.
    auto hidden = folder / (base + std::string(hidden_suffix));
    int fd = ::open(creating.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return velmox::fail(creation_error(creating, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(creating.c_str(), hidden.c_str()) != 0) {
        // Saved first, because unlink() and close() may overwrite errno.
        int error = errno;
        ::unlink(creating.c_str());
        close(fd);
        return velmox::fail(creation_error(hidden, error));
    }
    return OutputFile(std::move(hidden), fd, std::move(target));
}

// For example "clip.mov" with 2 gives "clip 2.mov", and "take.1.mp4" with 3 gives "take.1 3.mp4",
// since only the last extension is split off.
std::filesystem::path numbered_path(std::filesystem::path const& path, int number)
{
    auto folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    auto utf8_or = [](std::filesystem::path const& part, std::string_view fallback) {
        auto text = part.string();
        if (text.empty() || text::to_utf8_lossy(text) != text)
            return std::string(fallback);
        return text;
    };
    auto stem = utf8_or(path.stem(), "Velmox");
    auto extension = path.extension().string();
    // extension() includes the dot, which the format string below adds again.
    if (!extension.empty())
        extension.erase(0, 1);
    if (extension.empty() || text::to_utf8_lossy(extension) != extension)
        extension = "mp4";
    return folder / fmt::format("{} {}.{}", stem, number, extension);
}

velmox::Result<std::filesystem::path> OutputFile::publish()
{
    // Without a target the file already bears its final name. This also holds after a successful
    // publish, so a second call just returns the same path.
    if (!m_target) {
        m_keep = true;
        return m_path;
    }
    for (int number = 1; number <= output::max_unique_candidates; ++number) {
        auto candidate = number == 1 ? *m_target : numbered_path(*m_target, number);
        // False means the candidate's name is taken and the next number is tried; any other
        // failure leaves the function with m_keep still unset, so the destructor removes the
        // hidden file.
        if (!TRY(output::publish_file(m_path, candidate)))
            continue;
        // The new name is durable only once its folder is synced.
        auto folder = candidate.parent_path();
        velmox::platform::UniqueFd directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory)
            (void)velmox::platform::full_sync(directory.get());
        // The object now stands for the published name, so path() and the destructor no longer
        // refer to the hidden one.
        m_path = std::move(candidate);
        m_target.reset();
        m_keep = true;
        return m_path;
    }
    return velmox::fail(fmt::format("could not find a free filename near {}", m_target->string()));
}

static bool is_hidden_recording_name(std::string_view name)
{
    if (!name.starts_with('.') || !name.ends_with(hidden_suffix))
        return false;
    name.remove_suffix(hidden_suffix.size());
    // The shortest match is a dot, an empty name, a dot and the id, hence the 2. With
    // ".a.mp4.<id>" the length is 39 and the dot before the id is at 39 - 32 - 1 = 6.
    if (name.size() < hidden_id_size + 2 || name[name.size() - hidden_id_size - 1] != '.')
        return false;
    return name.substr(name.size() - hidden_id_size).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void remove_abandoned_recordings(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator listing(folder.empty() ? "." : folder, error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        auto const& path = listing->path();
        if (!is_hidden_recording_name(path.filename().native()))
            continue;
        // O_NOFOLLOW refuses a symbolic link of that name, and O_NONBLOCK keeps a FIFO from
        // blocking the sweep. The lock belongs to the open file, so this separate open also
        // conflicts with a recorder in the same process.
        velmox::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // A running recorder holds the lock; a dead one's went with its process.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Unlinked while the lock is still held; ENOENT means that somebody else removed the file
        // first, which is no problem.
        if (::unlink(path.c_str()) == 0)
            velmox::log::info(log_target, "removed {}, left by a recording that never finished", path.string());
        else if (errno != ENOENT)
            velmox::log::warn(log_target, "could not remove {}: {}", path.string(), std::strerror(errno));
    }
    // A folder that does not exist yet simply has nothing to clean up.
    if (error && error != std::errc::no_such_file_or_directory)
        velmox::log::warn(log_target, "could not look for abandoned recordings in {}: {}", folder.string(), error.message());
}

}
