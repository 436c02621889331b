/*
 * Keeps window frames in one JSON file, an object keyed by window name. Changes rest in memory
 * first: note() replaces the pending frame and restarts its quiet period, save_if_due() writes it
 * once that period has passed, and save_pending() writes it without waiting. A missing or damaged
 * file reads as an empty object, so loading then finds no frame and saving starts the file anew.
 */
#include "editor/session/window_frame.hpp"

#include "core/config/directories.hpp"
#include "core/config/write_atomically.hpp"
#include "platform/log.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velmox_editor::session {

namespace fs = std::filesystem;
using velmox::Result;

static constexpr char const* log_target = "velmox_editor::window";
static constexpr char const* frames_file_name = "window-frames.json";

Result<fs::path> FrameStore::default_file()
{
    return TRY(velmox_core::config::app_support_dir()) / frames_file_name;
}

static nlohmann::json read_frames(fs::path const& file)
{
    std::ifstream input(file, std::ios::binary);
    if (!input)
        return nlohmann::json::object();
    std::stringstream text;
    text << input.rdbuf();
    // With exceptions turned off, a syntax error gives a discarded value, which is no object and
    // so ends as the empty one below.
    auto frames = nlohmann::json::parse(text.str(), nullptr, false);
    return frames.is_object() ? frames : nlohmann::json::object();
}

std::optional<Frame> FrameStore::load(std::string_view name) const
{
    auto const frames = read_frames(m_file);
    auto const found = frames.find(name);
    if (found == frames.end() || !found->is_object())
        return std::nullopt;
    Frame frame;
    for (auto [key, member] : { std::pair { "x", &frame.x }, { "y", &frame.y }, { "width", &frame.width }, { "height", &frame.height } }) {
        auto const value = found->find(key);
        if (value == found->end() || !value->is_number_integer())
            return std::nullopt;
        auto const number = value->get<std::int64_t>();
        // Bounded while still 64 bits wide, so the cast to int cannot change the number: 100000
        // passes, 100001 gives up the whole frame.
        if (number < -100000 || number > 100000)
            return std::nullopt;
        *member = int(number);
    }
    if (frame.width <= 0 || frame.height <= 0)
        return std::nullopt;
    return frame;
}

void FrameStore::note(Frame const& frame, std::chrono::steady_clock::time_point now)
{
    // Only the latest frame is kept: after notes at 0 ms and 300 ms, save_if_due() writes at 700
    // ms at the earliest.
    m_pending = frame;
    m_noted = now;
}

void FrameStore::save_if_due(std::string_view name, std::chrono::steady_clock::time_point now)
{
    if (m_pending && now - m_noted >= quiet_period)
        save_pending(name);
}

void FrameStore::save_pending(std::string_view name)
{
    if (!m_pending)
        return;
    // Taken out before the write, so a failed write is not tried again until another frame is
    // noted.
    auto const frame = *std::exchange(m_pending, std::nullopt);
    // Frames of other windows in the same file are kept as they are.
    auto frames = read_frames(m_file);
    frames[std::string(name)] = { { "x", frame.x }, { "y", frame.y }, { "width", frame.width }, { "height", frame.height } };
    auto written = velmox_core::config::write_atomically(m_file, frames.dump() + "\n");
    if (!written)
        velmox::log::warn(log_target, "could not save the editor window's frame: {}", written.error().full());
}

}
