#pragma once

#include "app/cli/cli.hpp"
#include "core/display.hpp"
#include "overlay/controller.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// The `record` command and the recording session behind it: a rectangle of the screen to
// an MPEG-4 movie with its pointer track, optionally with the camera and microphone
// composed in, stopped by a duration, the overlay's toolbar or Enter, then filed in the
// library or delivered as a file. Everything runs on the main thread.
namespace velmox::recording {

using velmox_core::display::Rect;
using velmox_overlay::controller::Overlay;

// Checks the permission, then records `rect` (x,y,w,h text) without an overlay, or lets the
// user choose an area and an action on the overlay first. Fails with the rectangle's
// message, the overlay's (OverlayAlreadyActive among them, as its fixed message), or any
// failure of the session.
Result<> run_record_command(std::optional<std::string> const& rect, cli::Record const& options);

// One recording of `rect` (global points). The overlay, when given, becomes the recording
// toolbar and is closed and released once the movie is final; on a failure it is
// released before returning, so the screen is never left covered.
Result<> record_session(Rect const& rect, std::optional<Overlay> overlay, cli::Record const& options);

// `path` when nothing is there, else the first free "stem N.ext" beside it, N from 2 to
// 9999. Fails with "could not find a free filename near <path>".
Result<std::filesystem::path> free_output_path(std::filesystem::path const& path);

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(PixelSize const&) const = default;
};

// The rectangle's size times the scale of the display it overlaps most, rounded half away
// from zero; the point size cut to whole numbers when it overlaps none.
PixelSize pixel_size(Rect const& rect, std::span<velmox_core::display::DisplayInfo const> displays);

// Both sides with the lowest bit cleared: what file names, the library and the presenter
// composition are given, since the encoder only takes even sizes.
PixelSize even(PixelSize size);

// The longest recording a duration may ask for.
inline constexpr double max_duration_seconds = 24 * 60 * 60;

// The stop time of a `--duration`. Fails with "--duration must be a number of seconds from
// 0 to 86400 (got …)" for a negative, non-finite or larger value.
Result<std::chrono::nanoseconds> checked_duration(double seconds);

}
