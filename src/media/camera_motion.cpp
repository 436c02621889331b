/*
 * Computes where a virtual camera looks at a given output second and turns that view into a pixel
 * rectangle. camera_view chooses between one slow zoom into a target and a series of fast moves
 * through up to four crops, each starting where the last one ended. Zoom is interpolated by its
 * logarithm, so that it grows by equal factors rather than equal steps.
 */
#include "media/camera_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmox_media {

static constexpr double maximum_zoom = 12;
static constexpr std::size_t maximum_targets = 4;

static std::optional<CameraView> ken_burns(CameraMotion const& motion, CameraTarget const& target, double output)
{
    // Seconds for the whole move: speed 1 takes 6, speed 2.5 or more takes 2.4, and 0.5 or less
    // takes 12.
    auto period = motion.speed <= 0.5 ? 12.0 : 6.0 / std::min(motion.speed, 2.5);
    auto q0 = std::clamp(output / period, 0.0, 1.0);
    // Acceleration bends the progress curve: 0.5 gives exponent 2, so half the time covers a
    // quarter of the way.
    auto exponent = motion.acceleration && *motion.acceleration > 0 ? 1 + 2 * std::min(*motion.acceleration, 1.0) : 1.0;
    auto q = std::pow(q0, exponent);
    // The larger ratio wins, so the target's smaller side fills the frame: 0.25 by 0.5 gives zoom
    // 4.
    auto zmax = std::max(1 / target.width, 1 / target.height);
    auto growth = zmax > 1 ? std::log(std::min(zmax, maximum_zoom)) : 0.0;
    return CameraView {
        .cx = 0.5 + q * (target.x + target.width / 2 - 0.5),
        .cy = 0.5 + q * (target.y + target.height / 2 - 0.5),
        .zoom = std::exp(q * growth),
        .rotation = 0,
    };
}

static CameraView planned(CameraTarget const& target)
{
    auto zoom = std::min(std::max({ 1 / target.width, 1 / target.height, 1.0 }), maximum_zoom);
    return { target.x + target.width / 2, target.y + target.height / 2, zoom, 0 };
}

static CameraView crash_zoom(CameraMotion const& motion, double output)
{
    auto count = std::min(motion.crops.size(), maximum_targets);
    auto speed = std::clamp(motion.speed, 0.5, 2.5);
    auto lead_in = 0.28 / speed;
    auto move = 0.42 / speed;
    auto hold = 0.24 / speed;
    auto crash = std::clamp(motion.crash, 0.0, 1.0);
    auto shake = std::clamp(motion.shake, 0.0, 1.0);
    CameraView whole;
    if (output < lead_in)
        return whole;

    auto previous = whole;
    for (std::size_t j = 0; j < count; ++j) {
        auto target = planned(motion.crops[j]);
        // At speed 1 the first move starts at 0.28 s and the following ones 0.66 s apart, a move
        // of 0.42 plus a hold of 0.24.
        auto start = lead_in + static_cast<double>(j) * (move + hold);
        if (output >= start + move) {
            if (output < start + move + hold)
                return target;
            previous = target;
            continue;
        }
        using std::numbers::pi;
        auto index = static_cast<double>(j);
        auto p = std::clamp((output - start) / move, 0.0, 1.0);
        auto bump = std::sin(pi * p);
        // A fast start that eases out; crash adds an overshoot. At p = 0.8 and crash 1, e is about
        // 1.034, and it settles back to 1 at p = 1.
        auto e = 1 - std::pow(1 - p, 5) + crash * p * p * bump * 0.09;
        auto zoom = std::exp(std::log(previous.zoom) + e * (std::log(target.zoom) - std::log(previous.zoom)));
        // Shake fades with 1 - p, so the move ends on the target itself.
        auto wobble = shake * (1 - p) * std::sin(index + 5 * pi * p);
        auto tilt = j % 2 == 0 ? 1.0 : -1.0;
        return CameraView {
            .cx = previous.cx + (target.cx - previous.cx) * e + wobble * 0.006,
            .cy = previous.cy + (target.cy - previous.cy) * e + shake * (1 - p) * std::cos(index + 6 * pi * p) * 0.004,
            .zoom = zoom * (1 + bump * (0.035 * crash + 0.065 * shake)),
            .rotation = shake * bump * 2.4 * tilt + wobble * 0.75,
        };
    }
    // Holding the target reached last (or the last target once every hold is over).
    return previous;
}

std::optional<CameraView> camera_view(std::optional<CameraMotion> const& motion, double output)
{
    if (!motion)
        return std::nullopt;
    if (motion->kind == "ken_burns" && motion->target)
        return ken_burns(*motion, *motion->target, output);
    if (motion->crops.empty())
        return std::nullopt;
    return crash_zoom(*motion, output);
}

Viewport viewport(CameraView const& view, double width, double height)
{
    auto view_width = width / view.zoom;
    auto view_height = height / view.zoom;
    // Zoom 2 at centre 0.1 of a 1000 pixel frame would start at -150 and is moved to 0. The inner
    // max keeps the upper bound valid when an overshoot takes the zoom below 1.
    return {
        .left = std::clamp(view.cx * width - view_width / 2, 0.0, std::max(width - view_width, 0.0)),
        .top = std::clamp(view.cy * height - view_height / 2, 0.0, std::max(height - view_height, 0.0)),
        .width = view_width,
        .height = view_height,
    };
}

}
