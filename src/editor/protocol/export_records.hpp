#pragma once

// The records that describe an export the page asks for. They arrive in "save",
// "upload", "done", "sexport" and "vexport" and are kept in the stored export request,
// from which the export runner reads them back, possibly in a later process. Where the
// media engine already has the record (a time range, the filters, the GIF settings, a
// camera target and the two camera motions), the protocol decodes straight into it.

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/video/settings.hpp"
#include "platform/error.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmox_editor::protocol {

// {"level": u8}, level 0 when absent: the PNG optimisation effort, 0 to 6 for the export.
struct CompressionJson {
    std::uint8_t level = 0;

    bool operator==(CompressionJson const&) const = default;
};

// {"start", "end"}, seconds of the source recording. As "trim" the kept range, as an
// element of "cuts" a removed one.
using TrimJson = velmox_core::video::Trim;

// {"speed", "grayscale", "brightness", "contrast", "saturation"}.
using FiltersJson = velmox_core::video::FiltersSpec;

// {"fps", "width"}: both always present in the protocol's form.
using GifJson = velmox_core::video::GifSpec;

// {"x", "y", "w", "h"}, fractions of the frame.
using CameraTargetJson = velmox_core::video::CameraTarget;

// {"crops", "speed", "crash", "shake"} and {"target", "speed", "acceleration"}. The
// frame size that the engine plans the motion for is not part of the protocol's form:
// it stays 0 here and the export runner sets it from the still it renders.
using CrashZoomJson = velmox_core::video::CrashZoom;
using KenBurnsJson = velmox_core::video::KenBurns;

// The cursor effect of a recording export, drawn from the recorded pointer track.
struct CursorJson {
    // "off", "pointer" or "spotlight" from the page; kept as text because a stored
    // request may hold any word, and the export only tells "off" from the rest.
    std::string follow;
    std::string sprite;   // PNG as base64; empty when nothing follows the pointer
    std::string beacon;   // PNG as base64 shown where the pointer was pressed; empty for none
    double beacon_ms = 0; // how long each press shows the beacon

    bool operator==(CursorJson const&) const = default;
};

// A timed full-frame overlay image of a recording export.
struct ClipJson {
    double t0 = 0; // seconds on the source timeline
    double t1 = 0;
    std::string png; // base64

    bool operator==(ClipJson const&) const = default;
};

// A timed effect layer: the artwork sits at (x, y, w, h) pixels inside `png`.
struct EffectJson {
    double t0 = 0;
    double t1 = 0;
    std::string png; // base64, the whole frame
    std::string effect; // the animation's name; unknown names are shown without animation
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(EffectJson const&) const = default;
};

// Decoders, for command payloads (positions omitted) and for stored text (positions
// reported). Each takes an object; unknown members are skipped, null is refused for
// every member, a repeat, a wrong type, an integer out of range or a missing required
// member fails with the JSON reader's text naming it. Any thread.
velmox::Result<CompressionJson> decode_compression(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<TrimJson> decode_trim(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<FiltersJson> decode_filters(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<GifJson> decode_gif(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<CursorJson> decode_cursor(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<ClipJson> decode_clip(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<EffectJson> decode_effect(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<CameraTargetJson> decode_camera_target(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<CrashZoomJson> decode_crash_zoom(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<KenBurnsJson> decode_ken_burns(velmox_core::json::Value const& value, velmox_core::json::Positions positions);

// Writers of the stored form: compact, every member in declared order, defaults
// included, doubles always with a fraction or an exponent. They cannot fail.
void write_compression(velmox_core::json::Writer& writer, CompressionJson const& compression);
void write_trim(velmox_core::json::Writer& writer, TrimJson const& trim);
void write_filters(velmox_core::json::Writer& writer, FiltersJson const& filters);
// A GIF setting built in code without a width is written with 0, which the export refuses.
void write_gif(velmox_core::json::Writer& writer, GifJson const& gif);
void write_cursor(velmox_core::json::Writer& writer, CursorJson const& cursor);
void write_clip(velmox_core::json::Writer& writer, ClipJson const& clip);
void write_effect(velmox_core::json::Writer& writer, EffectJson const& effect);
void write_camera_target(velmox_core::json::Writer& writer, CameraTargetJson const& target);
void write_crash_zoom(velmox_core::json::Writer& writer, CrashZoomJson const& crash_zoom);
void write_ken_burns(velmox_core::json::Writer& writer, KenBurnsJson const& ken_burns);

// A list as an array of records written by `write`, and an optional record as null when absent.
template<typename T, typename Write>
void write_list(velmox_core::json::Writer& writer, std::vector<T> const& list, Write write)
{
    writer.begin_array();
    for (auto const& element : list)
        write(writer, element);
    writer.end_array();
}

template<typename T, typename Write>
void write_optional(velmox_core::json::Writer& writer, std::optional<T> const& value, Write write)
{
    if (!value) {
        writer.null();
        return;
    }
    write(writer, *value);
}

// Member-by-member comparison of the engine's records, which have none of their own;
// the records and variants that hold them compare through these.
bool same(velmox_core::video::Trim const& a, velmox_core::video::Trim const& b);
bool same(velmox_core::video::FiltersSpec const& a, velmox_core::video::FiltersSpec const& b);
bool same(velmox_core::video::GifSpec const& a, velmox_core::video::GifSpec const& b);
bool same(velmox_core::video::CameraTarget const& a, velmox_core::video::CameraTarget const& b);
bool same(velmox_core::video::CrashZoom const& a, velmox_core::video::CrashZoom const& b);
bool same(velmox_core::video::KenBurns const& a, velmox_core::video::KenBurns const& b);

template<typename T>
    requires std::equality_comparable<T>
bool same(T const& a, T const& b)
{
    return a == b;
}

template<typename T>
bool same(std::vector<T> const& a, std::vector<T> const& b)
{
    return std::ranges::equal(a, b, [](T const& x, T const& y) { return same(x, y); });
}

template<typename T>
bool same(std::optional<T> const& a, std::optional<T> const& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || same(*a, *b);
}

}
