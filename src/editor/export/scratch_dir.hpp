#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string_view>

namespace velmox_editor::export_ {

// A private working directory for one export: the engine's inputs and its output live here
// until the result is published. It sits inside the library, so that nobody else on the
// machine can guess or pre-create it and publishing is a rename on one file system.
class ScratchDir {
public:
    // Creates "{prefix}-{pid}-{n}" (0700) in `parent`, which is made 0700 when missing, with
    // n from a process-wide counter, trying up to 1000 names. Fails with "could not create {}"
    // and the system error, or "could not create a temporary export directory" when every name
    // was taken. Any thread.
    static velmox::Result<ScratchDir> create(std::filesystem::path const& parent, std::string_view prefix);

    // Removes the directory with its contents; a failure is logged as a warning.
    ~ScratchDir();
    ScratchDir(ScratchDir&& other) noexcept;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    explicit ScratchDir(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    std::filesystem::path m_path;
};

// Where the export runner's scratch directories live inside a library.
std::filesystem::path scratch_parent(std::filesystem::path const& library_dir);

// Removes every scratch directory left in the library by ended processes. Only a caller that
// knows no export runs anywhere may call it. Failures are logged.
void clear_scratch_directories(std::filesystem::path const& library_dir);

}
