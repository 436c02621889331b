#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

// The file a recording writes, apart from the encoders so that the parts of recording that
// only name and clean up files need no FFmpeg.
namespace velmox_core::record {

// A movie file created for one recording. Creating it fails when anything is at the path
// already, so a recording never replaces a file, whoever created it meanwhile. Dropping it
// without calling keep() or publish() removes the file.
class OutputFile {
public:
    // Fails with "<path> already exists", or "could not create <path>" with the cause.
    static velmox::Result<OutputFile> create(std::filesystem::path path);
    // A hidden file beside `target` (".<name>.<hex>.partial"), locked while this object
    // holds it, so that a recorder killed before publish() leaves nothing under the user's
    // name, and the next recording into that folder can tell its file is abandoned. Fails
    // with "could not create <path>" and the cause.
    static velmox::Result<OutputFile> create_hidden(std::filesystem::path target);
    ~OutputFile();
    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    int fd() const { return m_fd; }
    // Writes all of `bytes` at the current offset. Fails with "could not write <path>: …".
    velmox::Result<void> write(std::string_view bytes);
    // The file stays when this object goes.
    void keep() { m_keep = true; }
    // Keeps the file under its target's name, or, when another file took that name
    // meanwhile, under the first free "stem N.ext" beside it (N from 2 to 9999); never
    // replaces a file. Returns the final path. A file created under its own name only stays.
    // Fails with "could not find a free filename near <target>" or "could not create <path>"
    // with the cause; the hidden file is then removed with this object.
    velmox::Result<std::filesystem::path> publish();

private:
    OutputFile(std::filesystem::path path, int fd, std::optional<std::filesystem::path> target);
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_keep = false;
    // Where a hidden file goes when published.
    std::optional<std::filesystem::path> m_target;
};

// "stem N.ext" beside `path` (its folder, "." when none; its UTF-8 stem, "Velmox" when none;
// its UTF-8 extension, "mp4" when none): the names tried after `path` itself is taken.
std::filesystem::path numbered_path(std::filesystem::path const& path, int number);

// Removes the hidden files (see OutputFile::create_hidden) in `folder` whose recorder is
// gone: killed, or ended by a lost machine. Files of running recorders stay. Problems are
// only logged.
void remove_abandoned_recordings(std::filesystem::path const& folder);

}
