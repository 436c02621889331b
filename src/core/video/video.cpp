/*
 * Exports videos, animates stills, renders annotations, flattens presenter recordings and inspects
 * media by sending requests to the engine. The operations that write a file share one path: check
 * the input, prepare the place for the output, call run_native and return where the result lies.
 * The checks come first so that a refused request touches nothing on disk. Flattening differs in
 * that it writes beside the screen recording and then replaces it, and inspection differs in that
 * it reduces a failure to an empty result.
 */
#include "core/video/video.hpp"

#include "core/text/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <system_error>

namespace velmox_core::video {

// For messages only: the lossy text can differ from the real path, so it must not be used to open
// a file.
static std::string display(std::filesystem::path const& path)
{
    return text::to_utf8_lossy(path.native());
}

// Whether the file's metadata can be read, following symbolic links.
static bool metadata_readable(std::filesystem::path const& path)
{
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    // A reported error and a not-found status both count as unreadable. The error_code overload
    // keeps a failed lookup from throwing.
    return !error && std::filesystem::exists(status);
}

static velmox::Result<void> create_parent_directory(std::filesystem::path const& destination)
{
    auto directory = destination.parent_path();
    // A bare file name is resolved by the engine against the working directory.
    if (directory.empty())
        return {};
    std::error_code error;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(directory, error);
    if (error)
        return velmox::fail(fmt::format("could not create {}", display(directory)), velmox::Error { error.message(), {} });
    return {};
}

// The path reported by the engine wins; the requested destination stands in when the answer has
// none.
static std::filesystem::path written_path(NativeResponse response, std::filesystem::path const& destination)
{
    return response.path.value_or(destination);
}

// The fresh flag is shared with nobody else, so this export cannot be cancelled by the caller.
velmox::Result<std::filesystem::path> export_(Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, ExportSpec const& spec)
{
    return export_cancellable(engine, source, destination, spec, fresh_cancel_flag());
}

static velmox::Result<void> check_times(ExportSpec const& spec)
{
    if (auto const& trim = spec.trim) {
        // A reversed trim is refused, unlike a reversed cut, which normalize_cuts turns round.
        if (!std::isfinite(trim->start) || !std::isfinite(trim->end) || !(trim->end - trim->start > 0))
            return velmox::fail(fmt::format("trim range is empty or invalid ({:.2f}s to {:.2f}s)", trim->start, trim->end));
        double removed = 0;
        // Merging first keeps overlaps from being counted twice. With a trim of 10 to 20, cuts 8
        // to 15 and 14 to 25 are clipped to 10 to 15 and 14 to 20 and merged into 10 to 20; 10
        // seconds are removed, none remain, and the export is refused.
        for (auto const& cut : normalize_cuts(trim, spec.cuts))
            removed += cut.end - cut.start;
        if (std::max(trim->end - trim->start - removed, 0.0) < 0.001)
            return velmox::fail("removed time ranges leave no video to export");
    }
    // normalize_cuts skips non-finite cuts, so they do not disturb the sum above and are refused
    // here, with or without a trim.
    for (auto const& cut : spec.cuts) {
        if (!std::isfinite(cut.start) || !std::isfinite(cut.end))
            return velmox::fail("removed time ranges must contain finite timestamps");
    }
    return {};
}

static velmox::Result<void> check_overlay_images(ExportSpec const& spec)
{
    // Pointers into spec, used only within this call, let the three lists share one check.
    std::vector<std::filesystem::path const*> images;
    for (auto const& overlay : spec.overlays)
        images.push_back(&overlay.png);
    for (auto const& overlay : spec.motion)
        images.push_back(&overlay.png);
    for (auto const& effect : spec.effects)
        images.push_back(&effect.png);
    for (auto const* image : images) {
        if (!metadata_readable(*image))
            return velmox::fail(fmt::format("overlay image {} does not exist", display(*image)));
    }
    return {};
}

velmox::Result<std::filesystem::path> export_cancellable(Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, ExportSpec const& spec, CancelFlag const& flag)
{
    if (!metadata_readable(source))
        return velmox::fail(fmt::format("source video {} does not exist", display(source)));
    TRY(check_times(spec));
    auto const& filters = spec.filters;
    // Only speed has to be above zero; brightness, contrast and saturation need only be finite.
    if (!std::isfinite(filters.brightness) || !std::isfinite(filters.contrast) || !std::isfinite(filters.saturation) || !std::isfinite(filters.speed) || !(filters.speed > 0))
        return velmox::fail("media filter settings must contain finite values and a positive speed");
    TRY(check_overlay_images(spec));
    if (spec.camera_motion)
        TRY(validate_camera_motion(*spec.camera_motion));
    // The GIF settings travel with every export, so they are checked whatever the format.
    if (spec.gif.fps == 0)
        return velmox::fail("GIF frame rate must be positive");
    // An empty optional does not equal 0u, so an export without a width limit passes.
    if (spec.gif.width == 0u)
        return velmox::fail("GIF output width must be positive");
    // Last step before the engine call, so a failed check leaves no new directory behind.
    TRY(create_parent_directory(destination));

    // The cuts go as the caller listed them: the engine normalises them itself.
    auto response = TRY(run_native(engine, request::Export { source, destination, spec }, flag));
    return written_path(std::move(response), destination);
}

velmox::Result<std::filesystem::path> animate_still_with_camera_motion_cancellable(Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, std::span<EffectOverlay const> effects, std::optional<StillCameraMotion> const& camera_motion, GifSpec const& gif, double duration, CancelFlag const& flag)
{
    if (!metadata_readable(source))
        return velmox::fail(fmt::format("source image {} does not exist", display(source)));
    // NaN has to be refused here, because the clamp below could not bring it into range.
    if (!std::isfinite(duration) || !(duration > 0))
        return velmox::fail("animation duration must be positive");
    if (gif.fps == 0 || gif.width == 0u)
        return velmox::fail("GIF frame rate and output width must be positive");
    for (auto const& effect : effects) {
        if (!metadata_readable(effect.png))
            return velmox::fail(fmt::format("effect image {} does not exist", display(effect.png)));
    }
    if (camera_motion)
        TRY(validate_camera_motion(*camera_motion));
    TRY(create_parent_directory(destination));

    // Out-of-range durations are adjusted rather than refused: 0.1 becomes 0.25 and 45 becomes 30.
    auto clamped = std::clamp(duration, 0.25, 30.0);
    // A crash zoom ends on its last target, so repeating it would jump back to the start.
    Looping looping = looping::Forever {};
    if (camera_motion && std::holds_alternative<CrashZoom>(*camera_motion))
        looping = looping::Once {};
    // The request holds references to the arguments and to looping, which all live until the call
    // returns.
    auto response = TRY(run_native(engine, request::AnimateStill { source, destination, clamped, effects, camera_motion, gif, looping }, flag));
    return written_path(std::move(response), destination);
}

velmox::Result<std::filesystem::path> render_annotations(Engine engine, std::optional<std::filesystem::path> const& source, std::filesystem::path const& destination, std::uint32_t width, std::uint32_t height, std::span<HeadlessAnnotation const> annotations)
{
    constexpr std::uint32_t max_side = 32768;
    constexpr std::uint64_t max_pixels = 8192ull * 8192;
    // The sides and the area are limited separately: 32768x2048 is exactly 67108864 pixels and
    // passes, while 32768x4096 has acceptable sides but too large an area.
    if (width < 1 || width > max_side || height < 1 || height > max_side || std::uint64_t(width) * height > max_pixels)
        return velmox::fail(fmt::format("annotation canvas dimensions are invalid: {}x{}", width, height));
    if (source) {
        std::error_code error;
        // Stricter than metadata_readable: a directory is refused as well.
        if (!std::filesystem::is_regular_file(*source, error))
            return velmox::fail(fmt::format("annotation source does not exist: {}", display(*source)));
    }
    for (auto const& annotation : annotations)
        TRY(annotation.validate());
    TRY(create_parent_directory(destination));

    auto response = TRY(run_native(engine, request::RenderAnnotations { source, destination, width, height, annotations }, fresh_cancel_flag()));
    return written_path(std::move(response), destination);
}

velmox::Result<std::filesystem::path> flatten_presenter(Engine engine, std::filesystem::path const& screen, std::filesystem::path const& companion, std::uint32_t width, std::uint32_t height, std::chrono::nanoseconds companion_lead, MixSystemAudio mix_system_audio)
{
    if (!metadata_readable(screen))
        return velmox::fail(fmt::format("screen recording {} does not exist", display(screen)));
    if (!metadata_readable(companion))
        return velmox::fail(fmt::format("presenter recording {} does not exist", display(companion)));
    if (width == 0 || height == 0)
        return velmox::fail("presenter output dimensions must be positive");

    // talk.mov gives talk.presenter-composed.mp4 in the same directory, so the rename below stays
    // within one directory.
    auto composed = screen;
    composed.replace_extension("presenter-composed.mp4");
    std::error_code error;
    // Removing a file that is not there is no error, so only a leftover that cannot be deleted
    // stops the work.
    std::filesystem::remove(composed, error);
    if (error)
        return velmox::fail(fmt::format("could not replace stale {}", display(composed)), velmox::Error { error.message(), {} });

    // Splits the lead so that whole seconds and the rest are converted apart: 1500000000 ns gives
    // 1 + 0.5. The cast truncates toward zero, so a lead of -250000000 ns gives 0 - 0.25.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(companion_lead);
    auto lead_seconds = double(whole.count()) + double((companion_lead - whole).count()) / 1e9;
    // A failure returns here, before the rename, so the screen recording is not replaced.
    TRY(run_native(engine, request::FlattenPresenter { screen, companion, composed, width, height, lead_seconds, mix_system_audio == MixSystemAudio::Yes }, fresh_cancel_flag()));

    // The composition takes over the name of the screen recording, and that name is what the
    // caller gets back.
    std::filesystem::rename(composed, screen, error);
    if (error)
        return velmox::fail(fmt::format("could not replace {} with the presenter composition", display(screen)), velmox::Error { error.message(), {} });
    return screen;
}

std::optional<NativeResponse> inspect(Engine engine, std::filesystem::path const& source)
{
    if (!metadata_readable(source))
        return std::nullopt;
    auto response = run_native(engine, request::Inspect { source }, fresh_cancel_flag());
    // The reason for the failure is dropped, including an error text from the engine, which
    // run_native has already turned into a failure.
    if (!response)
        return std::nullopt;
    return std::move(*response);
}

}
