/*
 * Carries out one stored export request, from its checks to the finished file in the library. A
 * PNG payload is decoded, compressed and written directly, without an engine or a scratch
 * directory. The other two paths decode their embedded images into files in a scratch directory,
 * because the engine takes paths, then resolve the engine, render beside those inputs and publish
 * the result. The scratch directory is a local of each path, so it is removed on return, after
 * publishing or on a failure. Steps report errors through Result, and the first failure ends the
 * export.
 */
#include "editor/export/runner.hpp"

#include "core/encode/compress_png.hpp"
#include "core/json/base64.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/pointer/track.hpp"
#include "core/video/video.hpp"
#include "editor/export/file_text.hpp"
#include "editor/export/library_path.hpp"
#include "editor/export/pointer_track.hpp"
#include "editor/export/scratch_dir.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace velmox_editor::export_ {

namespace fs = std::filesystem;
using velmox::fail;
using velmox::Result;
using velmox_core::library::Library;
using velmox_core::library::domain::ExportJob;
using velmox_core::video::CancelFlag;

static constexpr char const* log_target = "velmox_editor::export";
// Shorter beacons flash by unseen.
static constexpr double min_beacon_ms = 80;

// Decodes an embedded image. The caller's message replaces the decoder's own error, so the user
// learns which image was bad rather than how the base64 was malformed.
static Result<std::vector<std::uint8_t>> decode_image(std::string_view base64, std::string message)
{
    auto bytes = velmox_core::json::decode_base64(base64);
    if (!bytes)
        return fail(std::move(message));
    return std::move(*bytes);
}

// Writes a whole file, emptying an existing one of the same name, so names must differ within one
// scratch directory.
static Result<> write_scratch_file(fs::path const& path, std::span<std::uint8_t const> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed by hand because buffered bytes may only reach the disk here. The destructor would
    // swallow a failed flush, whereas close() sets the stream's fail bit for the check below.
    if (out)
        out.close();
    if (!out)
        return fail(fmt::format("could not write {}", path.string()), velmox::Error { std::strerror(errno), {} });
    return {};
}

// Turns an embedded image into a file the engine can open and gives its path. The path is valid
// only as long as the scratch directory lives.
static Result<fs::path> decode_to(ScratchDir const& scratch, std::string_view name, std::string_view base64, std::string message)
{
    auto const bytes = TRY(decode_image(base64, std::move(message)));
    auto path = scratch / name;
    TRY(write_scratch_file(path, bytes));
    return path;
}

// An earlier attempt may have left a partial file. unlink, unlike remove, refuses a directory.
static Result<> remove_stale_output(fs::path const& output)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still counts as existing and is
    // unlinked, and the target of a link is left alone.
    auto const status = fs::symlink_status(output, error);
    // A missing output is the normal first attempt. Whether it shows as an error code or as a
    // not-found status, there is nothing to remove.
    if (error || !fs::exists(status))
        return {};
    if (::unlink(output.c_str()) != 0)
        return fail(fmt::format("could not replace stale output {}", output.string()), velmox::Error { std::strerror(errno), {} });
    return {};
}

// Moves the rendered file to its place. When the rename fails, for instance across file systems,
// it copies instead, and the rendered original goes with the scratch directory. If both fail, the
// message carries the reason for the rename and the nested error the reason for the copy.
static Result<> publish(fs::path const& rendered, fs::path const& output)
{
    std::error_code renamed;
    fs::rename(rendered, output, renamed);
    if (!renamed)
        return {};
    std::error_code copied;
    fs::copy_file(rendered, output, fs::copy_options::overwrite_existing, copied);
    if (!copied)
        return {};
    return fail(fmt::format("could not publish export {} after rename failed: {}", output.string(), renamed.message()),
        velmox::Error { copied.message(), {} });
}

// Writes each effect's image to its own file and pairs it with its time range, kind and target
// rectangle, keeping the request's order. The index makes the names distinct and tells the user
// which effect failed, counting from 0.
static Result<std::vector<velmox_core::video::EffectOverlay>> effect_overlays(ScratchDir const& scratch,
    std::vector<EffectJson> const& effects)
{
    std::vector<velmox_core::video::EffectOverlay> overlays;
    for (std::size_t i = 0; i < effects.size(); ++i) {
        auto const& effect = effects[i];
        auto png = TRY(decode_to(scratch, fmt::format("effect-{}.png", i), effect.png, fmt::format("effect {} was not valid image data", i)));
        overlays.push_back({
            .png = std::move(png),
            .start = effect.t0,
            .end = effect.t1,
            .kind = effect.effect,
            .crop = velmox_core::video::CameraTarget { effect.x, effect.y, effect.w, effect.h },
        });
    }
    return overlays;
}

// Cancellation is looked at once, after the compression and before the output is touched, so a
// cancelled job writes nothing. A null flag means the job cannot be cancelled.
static Result<> export_png(PngPayload const& payload, fs::path const& output, CancelFlag const& cancelled)
{
    auto const png = TRY(decode_image(payload.png, "editor exported invalid PNG data"));
    auto const compressed = TRY_CONTEXT(velmox_core::encode::compress_png(png, payload.compression.level), "could not compress the exported PNG");
    if (cancelled && cancelled->load(std::memory_order_acquire))
        return fail("export cancelled");
    TRY_CONTEXT(velmox_core::library::files::replace_library_file(output, compressed), fmt::format("could not write export {}", output.string()));
    return {};
}

// Picks the still's camera motion: both kinds set is an error, neither gives an empty optional,
// and exactly one needs the request's dimensions. Without a motion, missing dimensions are no
// error.
static Result<std::optional<velmox_core::video::StillCameraMotion>> camera_motion(StillSource const& still,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> const& dimensions)
{
    if (still.crash_zoom && still.ken_burns)
        return fail("an animated still can use only one camera motion");
    if (!still.crash_zoom && !still.ken_burns)
        return std::optional<velmox_core::video::StillCameraMotion>();
    if (!dimensions)
        return fail("camera-motion export dimensions were not supplied");
    auto const [width, height] = *dimensions;
    if (still.crash_zoom) {
        // Works on a copy, as the request is const. The width and height stored with the motion
        // are overwritten by those of the export.
        auto motion = *still.crash_zoom;
        motion.width = width;
        motion.height = height;
        return std::optional<velmox_core::video::StillCameraMotion>(std::move(motion));
    }
    auto motion = *still.ken_burns;
    motion.width = width;
    motion.height = height;
    return std::optional<velmox_core::video::StillCameraMotion>(std::move(motion));
}

static Result<> export_still(Library& library, PersistedExportRequest const& request, MediaPayload const& media,
    StillSource const& still, fs::path const& output, CancelFlag const& cancelled, EngineSource const& engine)
{
    // Without a camera motion or an effect nothing in the picture would move. Either one is
    // enough.
    if (!still.crash_zoom && !still.ken_burns && media.effects.empty())
        return fail("an animated screenshot needs at least one effect");
    // Must stay alive until publish has returned: base, effects and rendered all name files inside
    // it.
    auto const scratch = TRY(ScratchDir::create(scratch_parent(library.dir), "velmox-still-effect"));
    auto const base = TRY(decode_to(scratch, "base.png", still.png, "animated screenshot base was not valid image data"));
    auto const effects = TRY(effect_overlays(scratch, media.effects));
    auto const motion = TRY(camera_motion(still, request.dimensions));
    // Resolved after the images and the motion are checked, so a bad request fails without loading
    // the engine.
    auto const entry = TRY(engine());
    auto const rendered = TRY(velmox_core::video::animate_still_with_camera_motion_cancellable(entry, base,
        scratch / "velmox-effect.gif", effects, motion, media.gif, still.duration, cancelled));
    return publish(rendered, output);
}

// Any text other than the two known words, the empty one included, loops forever.
static velmox_core::video::Looping looping_mode(std::string_view looping)
{
    if (looping == "once")
        return velmox_core::video::looping::Once {};
    if (looping == "pingpong")
        return velmox_core::video::looping::PingPong {};
    return velmox_core::video::looping::Forever {};
}

// The pointer events on the exported timeline; none when the recording has no track.
static Result<std::vector<Event>> retimed_pointer_events(fs::path const& movie, std::string_view capture_id,
    RecordingSource const& recording)
{
    auto pointer_file = movie;
    // The track lies beside the movie under the same stem: "clip.mp4" gives "clip.pointer.json".
    pointer_file.replace_extension("pointer.json");
    auto const text = read_file_text(pointer_file);
    // An unreadable track only costs the cursor effects. One that is read but does not parse fails
    // the export below.
    if (!text) {
        velmox::log::info(log_target, "no pointer track for {}, skipping cursor effects", capture_id);
        return std::vector<Event>();
    }
    auto const track = TRY_CONTEXT(parse_pointer_track(*text), fmt::format("could not read the pointer track {}", pointer_file.string()));
    std::vector<velmox_core::pointer::TimeRange> removed;
    for (auto const& cut : recording.cuts)
        removed.emplace_back(cut.start, cut.end);
    // Rebased by the same cuts and trim that the export spec gets, so that the cursor stays in
    // step with the shortened video.
    return track.rebase_after_removals(removed, recording.trim.start, recording.trim.end).events;
}

static Result<std::vector<velmox_core::video::MotionOverlay>> cursor_overlays(ScratchDir const& scratch, fs::path const& movie,
    std::string_view capture_id, RecordingSource const& recording)
{
    std::vector<velmox_core::video::MotionOverlay> overlays;
    auto const& cursor = recording.cursor;
    // With neither effect wanted the track is not even read, so a malformed one cannot fail such
    // an export.
    if (!cursor || (cursor->follow == "off" && cursor->beacon.empty()))
        return overlays;
    auto const events = TRY(retimed_pointer_events(movie, capture_id, recording));
    if (events.empty())
        return overlays;
    if (cursor->follow != "off" && !cursor->sprite.empty()) {
        auto sprite = TRY(decode_to(scratch, "cursor.png", cursor->sprite, "cursor sprite was not valid image data"));
        // The following cursor is one overlay whose path holds every event; having no span, it is
        // not limited to a time range.
        velmox_core::video::MotionOverlay follow { .png = std::move(sprite), .path = {}, .span = std::nullopt };
        for (auto const& event : events)
            follow.path.push_back({ event.t, event.x, event.y });
        overlays.push_back(std::move(follow));
    }
    if (!cursor->beacon.empty()) {
        // Decoded once, outside the loop: all presses share this one file, each overlay holding
        // its own copy of the path.
        auto const beacon = TRY(decode_to(scratch, "beacon.png", cursor->beacon, "beacon sprite was not valid image data"));
        // Milliseconds to seconds, after the lower bound: 50 is raised to 80 and gives 0.08 s, 400
        // gives 0.4 s. A press at 2.0 s then shows its beacon from 2.0 to 2.4 s, at the one point
        // where it happened.
        double const seconds = std::max(cursor->beacon_ms, min_beacon_ms) / 1000.0;
        for (auto const& press : velmox_core::pointer::press_events(events)) {
            overlays.push_back({
                .png = beacon,
                .path = { { press.t, press.x, press.y } },
                .span = std::array<double, 2> { press.t, press.t + seconds },
            });
        }
    }
    return overlays;
}

// Looks up the source movie, gathers trim, cuts, filters and overlays into one spec, and renders
// it. The job stores only the capture's id, so the capture may have left the library since the job
// was made.
static Result<> export_recording(Library& library, ExportJob const& job, MediaPayload const& media, RecordingSource const& recording,
    fs::path const& output, CancelFlag const& cancelled, EngineSource const& engine)
{
    if (!job.capture_id)
        return fail("recording export lost its source capture");
    auto const* entry = library.entry(*job.capture_id);
    if (!entry)
        return fail(fmt::format("source recording {} is no longer available", *job.capture_id));
    auto const movie = TRY(library_relative_path(library.dir, entry->file));
    auto const scratch = TRY(ScratchDir::create(scratch_parent(library.dir), "velmox-export"));

    velmox_core::video::ExportSpec spec;
    // Any format other than "gif" is exported as MP4.
    spec.format = media.format == "gif" ? velmox_core::video::ExportFormat::Gif : velmox_core::video::ExportFormat::Mp4;
    spec.trim = recording.trim;
    spec.cuts = recording.cuts;
    spec.filters = recording.filters;
    spec.gif = media.gif;
    spec.looping = looping_mode(recording.looping);
    for (std::size_t i = 0; i < recording.clips.size(); ++i) {
        auto const& clip = recording.clips[i];
        // The "overlay-" names keep annotations apart from the "effect-" files written to the same
        // directory.
        auto png = TRY(decode_to(scratch, fmt::format("overlay-{}.png", i), clip.png, fmt::format("annotation {} was not valid image data", i)));
        spec.overlays.push_back({ .png = std::move(png), .start = clip.t0, .end = clip.t1 });
    }
    spec.effects = TRY(effect_overlays(scratch, media.effects));
    spec.motion = TRY(cursor_overlays(scratch, movie, *job.capture_id, recording));

    // Derived from spec.format rather than from the request's text, so that the file name and the
    // rendered format agree.
    auto const extension = spec.format == velmox_core::video::ExportFormat::Gif ? "gif" : "mp4";
    auto const engine_entry = TRY(engine());
    auto const rendered = TRY(velmox_core::video::export_cancellable(engine_entry, movie,
        scratch / fmt::format("velmox-export.{}", extension), spec, cancelled));
    return publish(rendered, output);
}

// The order matters: the version and the output path are checked before anything is deleted, so an
// unsupported request leaves an earlier output alone. The old file goes before the work starts, so
// that after a failed or cancelled run it cannot pass for the new result.
Result<> run_export_request(Library& library, ExportJob const& job, PersistedExportRequest const& request,
    CancelFlag const& cancelled, EngineSource const& engine)
{
    if (request.version != 2)
        return fail(fmt::format("unsupported export request version {}", request.version));
    auto const output = TRY(library_relative_path(library.dir, job.output_file));
    TRY(remove_stale_output(output));

    if (auto const* png = std::get_if<PngPayload>(&request.payload.value))
        return export_png(*png, output, cancelled);
    // std::get throws if the variant holds another type, so a new kind of payload or source needs
    // its own branch before the last one here.
    auto const& media = std::get<MediaPayload>(request.payload.value);
    if (auto const* still = std::get_if<StillSource>(&media.source.value))
        return export_still(library, request, media, *still, output, cancelled, engine);
    return export_recording(library, job, media, std::get<RecordingSource>(media.source.value), output, cancelled, engine);
}

}
