/*
 * Converts the records that describe an export between JSON and their structs, and compares those
 * that belong to the media engine. Decoders open the value with its allowed names and read each
 * member, so one failing member fails the whole record; records with nested parts call the decoder
 * of the part. Writers emit the same member names that the decoders read, which is what lets a
 * stored request be read back. A name changed on one side only would break that round trip.
 */
#include "editor/protocol/export_records.hpp"

#include "editor/protocol/payload.hpp"

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

namespace {

// An optional member with a default: absent takes the default, but a present null is
// refused like any other wrong type, so the stored form never depends on it.
velmox::Result<std::string> text_or_empty(json::Record const& record, std::string_view name)
{
    auto const* value = record.field(name);
    if (!value)
        return std::string();
    // Uses the positions setting of the record itself, so a failure here reads like that of a
    // required member.
    return json::read_string(*value, "a string", record.positions());
}

// The number counterpart, used for "beaconMs": absent gives 0.0, 250 gives 250.0, and null fails.
velmox::Result<double> f64_or_zero(json::Record const& record, std::string_view name)
{
    auto const* value = record.field(name);
    if (!value)
        return 0.0;
    return json::read_f64(*value, record.positions());
}

}

// An empty object is valid and keeps level 0. The only bound here is that of the 8-bit type: 255
// decodes and 256 fails, so the narrower range of the export is not enforced at this point.
velmox::Result<CompressionJson> decode_compression(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "level" };
    auto record = TRY(read_payload(value, "struct CompressionJson", fields, positions));
    CompressionJson compression;
    if (auto const* level = record.field("level"))
        compression.level = TRY(json::read_integer<std::uint8_t>(*level, positions));
    return compression;
}

// Reads both numbers as they come; their order and sign are not compared here. Serves the kept
// range and each removed range alike.
velmox::Result<TrimJson> decode_trim(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "start", "end" };
    auto record = TRY(read_payload(value, "struct TrimJson", fields, positions));
    TrimJson trim;
    trim.start = TRY(record.f64("start"));
    trim.end = TRY(record.f64("end"));
    return trim;
}

// All five members are required, so there is no neutral setting to fall back on: a page that wants
// no change must still send each value.
velmox::Result<FiltersJson> decode_filters(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "speed", "grayscale", "brightness", "contrast", "saturation" };
    auto record = TRY(read_payload(value, "struct FiltersJson", fields, positions));
    FiltersJson filters;
    filters.speed = TRY(record.f64("speed"));
    filters.grayscale = TRY(record.boolean("grayscale"));
    filters.brightness = TRY(record.f64("brightness"));
    filters.contrast = TRY(record.f64("contrast"));
    filters.saturation = TRY(record.f64("saturation"));
    return filters;
}

// The engine's width is optional, but the protocol requires it, so a decoded record has one:
// {"fps":12,"width":480} gives 12 and 480, and leaving out the width fails.
velmox::Result<GifJson> decode_gif(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "fps", "width" };
    auto record = TRY(read_payload(value, "struct GifJson", fields, positions));
    GifJson gif;
    gif.fps = TRY(record.integer<std::uint32_t>("fps"));
    gif.width = TRY(record.integer<std::uint32_t>("width"));
    return gif;
}

// Only "follow" is required. The rest take empty text or 0 when absent, so a payload with just
// {"follow":"off"} decodes.
velmox::Result<CursorJson> decode_cursor(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "follow", "sprite", "beacon", "beaconMs" };
    auto record = TRY(read_payload(value, "struct CursorJson", fields, positions));
    CursorJson cursor;
    cursor.follow = TRY(record.string("follow"));
    cursor.sprite = TRY(text_or_empty(record, "sprite"));
    cursor.beacon = TRY(text_or_empty(record, "beacon"));
    cursor.beacon_ms = TRY(f64_or_zero(record, "beaconMs"));
    return cursor;
}

// The image stays base64 text; nothing here decodes it, so damaged image data is not noticed at
// this stage.
velmox::Result<ClipJson> decode_clip(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "t0", "t1", "png" };
    auto record = TRY(read_payload(value, "struct ClipJson", fields, positions));
    ClipJson clip;
    clip.t0 = TRY(record.f64("t0"));
    clip.t1 = TRY(record.f64("t1"));
    clip.png = TRY(record.string("png"));
    return clip;
}

// All eight members are required. The effect name is not matched against a list, so an unfamiliar
// one passes through decoding and writing unchanged.
velmox::Result<EffectJson> decode_effect(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "t0", "t1", "png", "effect", "x", "y", "w", "h" };
    auto record = TRY(read_payload(value, "struct EffectJson", fields, positions));
    EffectJson effect;
    effect.t0 = TRY(record.f64("t0"));
    effect.t1 = TRY(record.f64("t1"));
    effect.png = TRY(record.string("png"));
    effect.effect = TRY(record.string("effect"));
    effect.x = TRY(record.f64("x"));
    effect.y = TRY(record.f64("y"));
    effect.w = TRY(record.f64("w"));
    effect.h = TRY(record.f64("h"));
    return effect;
}

// The JSON names "w" and "h" fill `width` and `height`; write_camera_target maps them back.
velmox::Result<CameraTargetJson> decode_camera_target(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "x", "y", "w", "h" };
    auto record = TRY(read_payload(value, "struct CameraTargetJson", fields, positions));
    CameraTargetJson target;
    target.x = TRY(record.f64("x"));
    target.y = TRY(record.f64("y"));
    target.width = TRY(record.f64("w"));
    target.height = TRY(record.f64("h"));
    return target;
}

// One bad crop fails the whole motion. The engine record also has a frame width and height, which
// are not read here because the protocol does not carry them.
velmox::Result<CrashZoomJson> decode_crash_zoom(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "crops", "speed", "crash", "shake" };
    auto record = TRY(read_payload(value, "struct CrashZoomJson", fields, positions));
    CrashZoomJson crash_zoom;
    crash_zoom.crops = TRY(read_record_list(record, "crops", decode_camera_target));
    crash_zoom.speed = TRY(record.f64("speed"));
    crash_zoom.crash = TRY(record.f64("crash"));
    crash_zoom.shake = TRY(record.f64("shake"));
    return crash_zoom;
}

// Takes a single target where the crash zoom takes a list, and likewise leaves the frame size
// untouched.
velmox::Result<KenBurnsJson> decode_ken_burns(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "target", "speed", "acceleration" };
    auto record = TRY(read_payload(value, "struct KenBurnsJson", fields, positions));
    KenBurnsJson ken_burns;
    ken_burns.target = TRY(read_record(record, "target", decode_camera_target));
    ken_burns.speed = TRY(record.f64("speed"));
    ken_burns.acceleration = TRY(record.f64("acceleration"));
    return ken_burns;
}

// Writes the level even when it is 0, so the stored text does not lean on the decoder's default.
void write_compression(json::Writer& writer, CompressionJson const& compression)
{
    writer.begin_object();
    writer.member("level", compression.level);
    writer.end_object();
}

void write_trim(json::Writer& writer, TrimJson const& trim)
{
    writer.begin_object();
    writer.member("start", trim.start);
    writer.member("end", trim.end);
    writer.end_object();
}

void write_filters(json::Writer& writer, FiltersJson const& filters)
{
    writer.begin_object();
    writer.member("speed", filters.speed);
    writer.member("grayscale", filters.grayscale);
    writer.member("brightness", filters.brightness);
    writer.member("contrast", filters.contrast);
    writer.member("saturation", filters.saturation);
    writer.end_object();
}

// A missing width does not survive storage: it is written as 0 and reads back as a present 0,
// which `same` treats as different from no width. Writing null instead would make decode_gif fail.
void write_gif(json::Writer& writer, GifJson const& gif)
{
    writer.begin_object();
    writer.member("fps", gif.fps);
    writer.member("width", gif.width.value_or(0));
    writer.end_object();
}

// Empty texts are written as "" rather than left out or set to null. The decoder refuses null, and
// "" reads back to the same record.
void write_cursor(json::Writer& writer, CursorJson const& cursor)
{
    writer.begin_object();
    writer.member("follow", cursor.follow);
    writer.member("sprite", cursor.sprite);
    writer.member("beacon", cursor.beacon);
    writer.member("beaconMs", cursor.beacon_ms);
    writer.end_object();
}

void write_clip(json::Writer& writer, ClipJson const& clip)
{
    writer.begin_object();
    writer.member("t0", clip.t0);
    writer.member("t1", clip.t1);
    writer.member("png", clip.png);
    writer.end_object();
}

void write_effect(json::Writer& writer, EffectJson const& effect)
{
    writer.begin_object();
    writer.member("t0", effect.t0);
    writer.member("t1", effect.t1);
    writer.member("png", effect.png);
    writer.member("effect", effect.effect);
    writer.member("x", effect.x);
    writer.member("y", effect.y);
    writer.member("w", effect.w);
    writer.member("h", effect.h);
    writer.end_object();
}

void write_camera_target(json::Writer& writer, CameraTargetJson const& target)
{
    writer.begin_object();
    writer.member("x", target.x);
    writer.member("y", target.y);
    writer.member("w", target.width);
    writer.member("h", target.height);
    writer.end_object();
}

// The key has to be written before the list, since write_list emits only the array. The frame size
// is not written, so a record whose size was already set loses it when stored.
void write_crash_zoom(json::Writer& writer, CrashZoomJson const& crash_zoom)
{
    writer.begin_object();
    writer.key("crops");
    write_list(writer, crash_zoom.crops, write_camera_target);
    writer.member("speed", crash_zoom.speed);
    writer.member("crash", crash_zoom.crash);
    writer.member("shake", crash_zoom.shake);
    writer.end_object();
}

// As with the crash zoom, the key goes first and the nested writer supplies the object; the frame
// size is left out here too.
void write_ken_burns(json::Writer& writer, KenBurnsJson const& ken_burns)
{
    writer.begin_object();
    writer.key("target");
    write_camera_target(writer, ken_burns.target);
    writer.member("speed", ken_burns.speed);
    writer.member("acceleration", ken_burns.acceleration);
    writer.end_object();
}

// Exact comparison of doubles, as in the overloads below: values that differ by rounding are
// different, and a NaN is not equal even to itself.
bool same(velmox_core::video::Trim const& a, velmox_core::video::Trim const& b)
{
    return a.start == b.start && a.end == b.end;
}

bool same(velmox_core::video::FiltersSpec const& a, velmox_core::video::FiltersSpec const& b)
{
    return a.speed == b.speed && a.brightness == b.brightness && a.contrast == b.contrast && a.saturation == b.saturation && a.grayscale == b.grayscale;
}

// Compares the optional width itself, so no width and a width of 0 are different.
bool same(velmox_core::video::GifSpec const& a, velmox_core::video::GifSpec const& b)
{
    return a.width == b.width && a.fps == b.fps;
}

bool same(velmox_core::video::CameraTarget const& a, velmox_core::video::CameraTarget const& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Crops are compared in order and in number, so the same crops in another order differ. The frame
// size counts as well: a freshly decoded motion, with size 0, does not equal the same motion once
// its size has been set.
bool same(velmox_core::video::CrashZoom const& a, velmox_core::video::CrashZoom const& b)
{
    return same(a.crops, b.crops) && a.speed == b.speed && a.crash == b.crash && a.shake == b.shake && a.width == b.width && a.height == b.height;
}

// Includes the frame size for the same reason, although it is not part of the JSON form.
bool same(velmox_core::video::KenBurns const& a, velmox_core::video::KenBurns const& b)
{
    return same(a.target, b.target) && a.speed == b.speed && a.acceleration == b.acceleration && a.width == b.width && a.height == b.height;
}

}
