#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <optional>

// Proof that this process is the only one of its kind for the user (the agent, the
// overlay): an exclusive advisory lock on a lock file. The lock file carries no content;
// the kernel releases the lock when the holder ends, also after a crash.
namespace velmox_core::process_lock {

class ProcessLease {
public:
    // Creates the lock file's directory and the file itself when missing (never changing
    // an existing file's content) and takes the lock without waiting. None when another
    // process holds it; the caller says in its own words that the other one is running.
    // Fails with "could not create {dir}", "could not open {file}" or "could not lock
    // {file}", each with the system error. The descriptor is close-on-exec, so children
    // never keep the lease alive. Any thread.
    static velmox::Result<std::optional<ProcessLease>> try_acquire(std::filesystem::path const& lock_file);

    // Unlocks and closes; a failed unlock is logged, and closing ends the lock anyway.
    ~ProcessLease();
    ProcessLease(ProcessLease&& other) noexcept;
    ProcessLease& operator=(ProcessLease&&) = delete;
    ProcessLease(ProcessLease const&) = delete;
    ProcessLease& operator=(ProcessLease const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

private:
    ProcessLease(std::filesystem::path path, int fd)
        : m_path(std::move(path))
        , m_fd(fd)
    {
    }

    std::filesystem::path m_path;
    int m_fd = -1;
};

}
