#pragma once

#include "editor/session/ports.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace velmox_editor::session {

// The frame name the editor window is saved under.
inline constexpr char const* editor_window_frame_name = "VelmoxEditorWindow";

// The saved frames of named windows: one JSON file in the application support directory,
// replaced atomically. A user who moves the window keeps moving it, so a change is
// written only once it has rested for a moment, and at the latest when the session ends.
class FrameStore {
public:
    static constexpr std::chrono::milliseconds quiet_period { 400 };

    explicit FrameStore(std::filesystem::path file)
        : m_file(std::move(file))
    {
    }

    // "window-frames.json" in the application support directory.
    static velmox::Result<std::filesystem::path> default_file();

    // The frame saved under `name`; none when the file, the name or a usable frame is
    // missing (a damaged file is as good as none: the window then opens centred).
    std::optional<Frame> load(std::string_view name) const;

    void note(Frame const& frame, std::chrono::steady_clock::time_point now);
    // Writes a noted frame whose quiet period has passed. Failures are logged.
    void save_if_due(std::string_view name, std::chrono::steady_clock::time_point now);
    // Writes a noted frame now. Failures are logged.
    void save_pending(std::string_view name);

private:
    std::filesystem::path m_file;
    std::optional<Frame> m_pending;
    std::chrono::steady_clock::time_point m_noted;
};

}
