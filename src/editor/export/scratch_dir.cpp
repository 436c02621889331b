/*
 * Makes, hands out and removes the private working directories of exports. Creation first prepares
 * the shared parent, then claims a fresh name with mkdir, and the resulting object owns that
 * directory until its destructor deletes it. A separate sweep deletes whatever is left under the
 * parent, with no regard to owners.
 */
#include "editor/export/scratch_dir.hpp"

#include "platform/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmox_editor::export_ {

namespace fs = std::filesystem;

static constexpr char const* log_target = "velmox_editor::export";
// Names can be taken by leftovers of an ended process whose id was reused; the limit keeps the
// search finite.
static constexpr int scratch_attempts = 1000;

// Unique per process; the process id in the name makes it unique per machine.
static std::atomic<std::uint64_t> scratch_counter { 0 };

fs::path scratch_parent(fs::path const& library_dir)
{
    return library_dir / "export-jobs" / "scratch";
}

// EEXIST counts as success, so two exports may race to make the same directory.
static velmox::Result<> make_private_directory(fs::path const& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return {};
    return velmox::fail(fmt::format("could not create {}", path.string()), velmox::Error { std::strerror(errno), {} });
}

static velmox::Result<> prepare_parent(fs::path const& parent)
{
    std::error_code error;
    // Makes only the levels above the scratch parent, with default permissions. The last level is
    // made separately to be private from the start.
    fs::create_directories(parent.parent_path(), error);
    if (error)
        return velmox::fail(fmt::format("could not create {}", parent.parent_path().string()), velmox::Error { error.message(), {} });
    TRY(make_private_directory(parent));
    // An existing directory may have been made with looser bits by someone else's umask.
    if (::chmod(parent.c_str(), 0700) != 0)
        return velmox::fail(fmt::format("could not create {}", parent.string()), velmox::Error { std::strerror(errno), {} });
    return {};
}

velmox::Result<ScratchDir> ScratchDir::create(fs::path const& parent, std::string_view prefix)
{
    TRY(prepare_parent(parent));
    for (int attempt = 0; attempt < scratch_attempts; ++attempt) {
        auto const n = scratch_counter.fetch_add(1);
        auto path = parent / fmt::format("{}-{}-{}", prefix, ::getpid(), n);
        // mkdir either creates the directory or fails, in one step, so success proves that nobody
        // else holds this name. Checking first would leave a gap.
        if (::mkdir(path.c_str(), 0700) == 0)
            return ScratchDir(std::move(path));
        // Only a taken name is worth another try; a full disk or a missing permission would fail
        // again.
        if (errno != EEXIST)
            return velmox::fail(fmt::format("could not create {}", path.string()), velmox::Error { std::strerror(errno), {} });
    }
    return velmox::fail("could not create a temporary export directory");
}

// The source's path is emptied explicitly, since a plain move need not do so and its destructor
// would then delete the directory now owned here.
ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

ScratchDir::~ScratchDir()
{
    if (m_path.empty())
        return;
    std::error_code error;
    fs::remove_all(m_path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        velmox::log::warn(log_target, "could not remove export workspace {}: {}", m_path.string(), error.message());
}

void clear_scratch_directories(fs::path const& library_dir)
{
    auto const parent = scratch_parent(library_dir);
    std::error_code error;
    // A missing parent sets error at once, so the loop is skipped and the check below stays
    // silent.
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from error, so that one stubborn directory does not end the sweep.
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed)
            velmox::log::warn(log_target, "could not remove export workspace {}: {}", it->path().string(), removed.message());
    }
    if (error && error != std::errc::no_such_file_or_directory)
        velmox::log::warn(log_target, "could not list export workspaces in {}: {}", parent.string(), error.message());
}

}
