/*
 * Checks annotations and camera motions against fixed limits. HeadlessAnnotation::validate tests
 * the kind and the coordinates first, then the rules of that kind, then the optional styling and
 * times, and returns the first failure. validate_camera_motion visits the variant and lets
 * overload resolution choose the check for the motion it holds. The values are only judged, not
 * corrected.
 */
#include "core/video/settings.hpp"

#include "core/text/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace velmox_core::video {

// Both ends are allowed: 0 and 1 pass, while 1.2, NaN and infinity do not.
static bool is_normalized(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 1;
}

static bool has_visible_character(std::string_view text)
{
    // The loop has no step of its own because next_scalar moves position past the scalar it
    // returns.
    for (std::size_t position = 0; position < text.size();) {
        if (!text::is_white_space(text::next_scalar(text, position)))
            return true;
    }
    return false;
}

// Counts Unicode scalars rather than bytes, so a two-byte é counts once.
static std::size_t scalar_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t position = 0; position < text.size(); ++count)
        text::next_scalar(text, position);
    return count;
}

static bool is_color(std::string_view color)
{
    // Only one leading # is dropped: ##112233 still has seven characters and is refused below.
    if (color.starts_with('#'))
        color.remove_prefix(1);
    if (color.size() != 6 && color.size() != 8)
        return false;
    return std::ranges::all_of(color, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// An absent value passes. Zero does not, but the upper limit does: with a limit of 64, 64 is
// accepted and 64.5 is not.
static bool is_in_pixel_range(std::optional<double> value, double most)
{
    return !value || (std::isfinite(*value) && *value > 0 && *value <= most);
}

static bool is_valid_time(std::optional<double> seconds)
{
    return !seconds || (std::isfinite(*seconds) && *seconds >= 0);
}

velmox::Result<void> HeadlessAnnotation::validate() const
{
    static constexpr std::string_view kinds[] = { "line", "text", "arrow", "number", "ellipse", "rectangle" };
    if (std::ranges::find(kinds, kind) == std::end(kinds))
        return velmox::fail(fmt::format("unsupported annotation kind: {}", kind));

    struct Coordinate {
        std::string_view name;
        std::optional<double> value;
    };
    // x and y become optionals that hold a value, so required and optional coordinates can share
    // one loop.
    Coordinate const coordinates[] = { { "x", x }, { "y", y }, { "x2", x2 }, { "y2", y2 }, { "width", width }, { "height", height } };
    for (auto const& coordinate : coordinates) {
        if (coordinate.value && !is_normalized(*coordinate.value))
            return velmox::fail(fmt::format("annotation {} must be normalized between zero and one", coordinate.name));
    }

    if (kind == "line" || kind == "arrow") {
        if (!x2 || !y2)
            return velmox::fail(fmt::format("{} annotations require x2 and y2", kind));
    } else if (kind == "text") {
        // Text made of white space alone counts as empty.
        if (!text || !has_visible_character(*text))
            return velmox::fail("text annotations require non-empty text");
        if (scalar_count(*text) > 2000)
            return velmox::fail("text annotations may contain at most 2000 characters");
    } else if (kind == "number") {
        if (!number || *number < 1 || *number > 999)
            return velmox::fail("number annotations must be between one and 999");
    } else {
        // Zero passed the range check above but encloses no area, so it is refused here.
        if (!width || !height || !(*width > 0) || !(*height > 0))
            return velmox::fail(fmt::format("{} annotations require positive width and height", kind));
        // The far edge counts too: x 0.7 with width 0.4 reaches 1.1 and fails, although each value
        // is in range.
        if (!(x + *width <= 1) || !(y + *height <= 1))
            return velmox::fail(fmt::format("{} annotations must fit inside the canvas", kind));
    }

    if (!is_in_pixel_range(stroke_width, 64))
        return velmox::fail("annotation stroke_width must be between zero and 64 pixels");
    if (!is_in_pixel_range(font_size, 256))
        return velmox::fail("annotation font_size must be between zero and 256 pixels");
    if (color && !is_color(*color))
        return velmox::fail("annotation color must be #RRGGBB or #RRGGBBAA");
    // Either time may be given alone. With both, the end must be strictly later, so 2 to 2 is
    // refused.
    if (!is_valid_time(start_seconds) || !is_valid_time(end_seconds) || (start_seconds && end_seconds && !(*end_seconds > *start_seconds)))
        return velmox::fail("annotation time range is invalid");
    return {};
}

// The 0.001 tolerance lets targets computed from pixel rectangles land on the frame's edge.
static bool is_inside_output_frame(CameraTarget const& target)
{
    // For example, x 0.5 with width 0.5005 reaches 1.0005 and passes, while width 0.502 reaches
    // 1.002 and fails.
    return std::isfinite(target.x) && std::isfinite(target.y) && std::isfinite(target.width) && std::isfinite(target.height)
        && target.x >= 0 && target.y >= 0 && target.width > 0 && target.height > 0
        && target.x + target.width <= 1.001 && target.y + target.height <= 1.001;
}

static velmox::Result<void> validate(KenBurns const& motion)
{
    // Speed and acceleration need only be finite; zero and negative values get through.
    if (!std::isfinite(motion.speed) || !std::isfinite(motion.acceleration) || motion.width == 0 || motion.height == 0)
        return velmox::fail("Ken Burns settings are invalid");
    if (!is_inside_output_frame(motion.target))
        return velmox::fail("Ken Burns target must be normalized inside the output frame");
    return {};
}

static velmox::Result<void> validate(CrashZoom const& motion)
{
    if (motion.crops.empty() || motion.crops.size() > 4)
        return velmox::fail("a crash zoom needs between one and four crop targets");
    if (!std::isfinite(motion.speed) || !std::isfinite(motion.crash) || !std::isfinite(motion.shake) || motion.width == 0 || motion.height == 0)
        return velmox::fail("crash zoom settings are invalid");
    if (!std::ranges::all_of(motion.crops, is_inside_output_frame))
        return velmox::fail("crash zoom targets must be normalized inside the output frame");
    return {};
}

velmox::Result<void> validate_camera_motion(StillCameraMotion const& motion)
{
    // A motion type added to the variant needs its own validate overload for this lambda to
    // compile.
    return std::visit([](auto const& variant) { return validate(variant); }, motion);
}

}
