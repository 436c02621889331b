/*
 * Names the window that a captured rectangle shows. The platform's window list is first narrowed
 * to snap targets, and a capture is then looked up among such targets, by the chosen id and after
 * that by frame. When the frames leave doubt, no window is named and only the source application
 * is reported.
 */
#include "overlay/capture_context.hpp"

#include "platform/log.hpp"

#include <cmath>

namespace velmox_overlay {

namespace {

constexpr double minimum_window_size = 40;
constexpr double edge_tolerance = 2;

// Compares edges, not sizes: a rectangle shifted right by 2 matches at equal width, but one unit
// wider it misses the right edge by 3.
bool frame_matches(Rect const& frame, Rect const& rect)
{
    auto close = [](double a, double b) { return std::abs(a - b) <= edge_tolerance; };
    return close(frame.x, rect.x) && close(frame.y, rect.y) && close(frame.x + frame.width, rect.x + rect.width)
        && close(frame.y + frame.height, rect.y + rect.height);
}

SnapTarget const* matched_window(std::span<SnapTarget const> targets, std::optional<std::uint32_t> chosen_window_id,
    std::optional<std::string> const& source_application, Rect const& rect)
{
    // An id that is no longer listed falls through to the frame comparison.
    if (chosen_window_id) {
        for (auto const& target : targets) {
            if (target.window_id == *chosen_window_id)
                return &target;
        }
    }
    SnapTarget const* any_match = nullptr;
    SnapTarget const* source_match = nullptr;
    std::size_t matches = 0;
    std::size_t source_matches = 0;
    for (auto const& target : targets) {
        if (!frame_matches(target.frame, rect))
            continue;
        ++matches;
        any_match = &target;
        // Two absent names also compare equal.
        if (target.app_name == source_application) {
            ++source_matches;
            source_match = &target;
        }
    }
    // One match from the source application wins over others. Two from it, or several from other
    // applications alone, are ambiguous and give null.
    if (source_matches == 1)
        return source_match;
    if (source_matches == 0 && matches == 1)
        return any_match;
    return nullptr;
}

}

std::vector<SnapTarget> collect_snap_targets(velmox::Result<std::vector<ShareableWindow>> const& windows)
{
    if (!windows) {
        velmox::log::debug("velmox_overlay::controller", "no shareable content, continuing without snap targets");
        return {};
    }
    std::vector<SnapTarget> targets;
    for (auto const& window : *windows) {
        if (!window.on_screen || window.frame.width < minimum_window_size || window.frame.height < minimum_window_size)
            continue;
        targets.push_back({ window.app_name, window.title, window.frame, window.window_id });
    }
    return targets;
}

velmox_core::library::CaptureMetadata capture_context(std::span<SnapTarget const> targets,
    std::optional<std::uint32_t> chosen_window_id, std::optional<std::string> const& source_application, Rect const& rect)
{
    auto const* window = matched_window(targets, chosen_window_id, source_application, rect);
    if (!window)
        return { source_application, std::nullopt, std::nullopt };
    return { window->app_name, window->title, window->window_id };
}

}
