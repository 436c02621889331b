/*
 * Takes screenshots and recordings through the agent, draws annotations on them and builds the
 * answers that annotate_media also uses. Both capture tools check the output path and annotations,
 * have the agent write into a scratch directory, and then either copy the capture to the output or
 * render it there with annotations. A recording is filed in the gallery before that, a screenshot
 * is not. The scratch directory must last until rendering ends, as the capture or the overlays are
 * read from it.
 */
#include "app/automation/server.hpp"
#include "app/delivery/delivery.hpp"
#include "app/mcp/tools.hpp"
#include "core/library/library.hpp"
#include "app/recording/media_engine.hpp"
#include "core/json/write.hpp"
#include "core/text/unicode.hpp"
#include "core/thumbnail/thumbnail.hpp"
#include "core/video/video.hpp"
#include "platform/log.hpp"

#include <cmath>
#include <fmt/core.h>
#include <fstream>
#include <sstream>

namespace velmox::mcp {

using json::Object;
using json::Value;

// The path goes into a JSON answer, whose strings must be valid UTF-8, while a Linux file name may
// hold other bytes. Text that the lossy conversion changes was not valid, and the error shows the
// converted form.
Result<std::string> path_text(std::filesystem::path const& path)
{
    auto const& bytes = path.native();
    if (velmox_core::text::to_utf8_lossy(bytes) != bytes)
        return fail(fmt::format("path is not valid UTF-8: {}", velmox_core::text::to_utf8_lossy(bytes)));
    return bytes;
}

static Result<std::string> read_bytes(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (!file)
        return fail(std::strerror(errno));
    return std::move(bytes).str();
}

// Reads the size from the header without decoding the image. `invalid` is the caller's message for
// bytes that do not fit; neither the signature nor the pixel data is checked.
Result<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes, std::string_view invalid)
{
    // Width and height take bytes 16 to 23, so 24 bytes are the least that can be read.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR")
        return fail(std::string(invalid));
    auto number = [&](std::size_t at) {
        // Big-endian: 00 00 07 80 is 7 * 256 + 128 = 1920. Each byte becomes unsigned first, as a
        // signed char of 80 hex or more would spread its sign over the higher bytes.
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
            | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return std::pair { number(16), number(20) };
}

// Reads the finished file back, so the image in the answer is what was written to the output, and
// a file that cannot be read fails the call.
Result<Value> image_result(std::filesystem::path const& output, std::string_view label, std::size_t annotation_count)
{
    auto const text = TRY(path_text(output));
    auto const bytes = read_bytes(output);
    if (!bytes)
        return fail(fmt::format("could not read completed image {}", text), bytes.error());
    Object structured { { "annotationCount", annotation_count }, { "mediaType", "image/png" }, { "path", text } };
    return tool_result(fmt::format("{}: {}", label, text), std::move(structured), *bytes);
}

Result<Value> video_result(std::filesystem::path const& output, std::string_view label, std::size_t annotation_count)
{
    auto const text = TRY(path_text(output));
    std::error_code error;
    if (!std::filesystem::is_regular_file(output, error))
        return fail(fmt::format("completed recording is missing: {}", text));
    // The answer carries a still from the recording and not the video itself. If no still can be
    // made the call fails, though the finished recording stays at its path.
    auto poster = velmox_core::thumbnail::generate_video(output, 960);
    if (!poster)
        return fail(fmt::format("could not create a poster for {}", text), poster.error());
    Object structured { { "annotationCount", annotation_count }, { "mediaType", "video/mp4" }, { "path", text },
        { "posterHeight", poster->height }, { "posterWidth", poster->width } };
    std::string_view const png(reinterpret_cast<char const*>(poster->png.data()), poster->png.size());
    return tool_result(fmt::format("{}: {}", label, text), std::move(structured), png);
}

// Returns where the library keeps the recording; callers go on with that path and not with the one
// they passed in.
Result<std::filesystem::path> add_to_gallery(std::filesystem::path const& recording)
{
    auto const size = TRY(velmox_core::thumbnail::video_dimensions(recording));
    auto library = TRY(delivery::open_library());
    auto const entry = TRY(library.add_file_with_metadata(recording, true, size.width, size.height, {}));
    delivery::cache_video_poster(library, entry);
    return library.dir / entry.file;
}

// Three decimals, as the time-range message shows every time.
static std::string seconds_text(double seconds)
{
    return fmt::format("{:.3f}", seconds);
}

// Draws each annotation into an image of its own, as large as the video, and has one export lay
// them over the source for their time ranges. With no annotations the export still runs, which is
// how annotate_media turns a plain MOV into an MP4.
Result<> render_media(std::filesystem::path const& source, std::filesystem::path const& output,
    std::span<velmox_core::video::HeadlessAnnotation const> annotations, ScratchDir const& scratch)
{
    auto const size = TRY(velmox_core::thumbnail::video_dimensions(source));
    auto const engine = TRY(recording::media_engine());
    auto const inspection = velmox_core::video::inspect(engine, source);
    if (!inspection || !inspection->duration || !std::isfinite(*inspection->duration) || *inspection->duration < 0)
        return fail("video duration is unavailable");
    auto const duration = *inspection->duration;
    velmox_core::video::ExportSpec spec;
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        auto const& annotation = annotations[i];
        TRY(annotation.validate());
        // Missing times mean the whole video: start 0 and end at the duration.
        auto const start = annotation.start_seconds.value_or(0);
        auto const end = annotation.end_seconds.value_or(duration);
        // The end may pass the duration by a millisecond to allow for rounding: in a 10 s video an
        // end of 10.0005 is accepted and 10.002 is not. The start must lie before the end of the
        // video, so 10 is refused. Written as a negation so that NaN fails too.
        if (!(start < duration && end <= duration + 0.001))
            return fail(fmt::format("annotation {} time range {}\u2013{}s exceeds the {}s video", i + 1, seconds_text(start), seconds_text(end),
                seconds_text(duration)));
        // Numbered from 0 to keep the files apart, while the message above counts from 1 for the
        // reader.
        auto const overlay = scratch.path() / fmt::format("overlay-{}.png", i);
        TRY(velmox_core::video::render_annotations(engine, std::nullopt, overlay, size.width, size.height, std::span(&annotation, 1)));
        spec.overlays.push_back({ overlay, start, end });
    }
    TRY(velmox_core::video::export_(engine, source, output, spec));
    return {};
}

// Copies over whatever the destination holds, as the caller asked for that path.
static Result<> copy_replacing(std::filesystem::path const& from, std::filesystem::path const& to, std::string_view what)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return fail(Error { fmt::format("could not export {} to {}", what, to.string()), { error.message() } });
    return {};
}

Result<Value> capture_still(Object const& arguments)
{
    auto const output = TRY(output_path_arg(arguments, "png"));
    // Checked along with the annotations before the agent is asked, so a wrong extension does not
    // cost a capture.
    TRY(check_output_extension(output, "png"));
    auto const annotations = TRY(parse_annotations(arguments));
    auto const scratch = TRY(ScratchDir::create());
    // The agent never writes over a file, so it always captures into the fresh scratch
    // directory and the result replaces whatever output_path held.
    auto const captured = scratch.path() / "capture.png";
    auto const rect = TRY(rect_arg(arguments));
    auto const include_cursor = TRY(bool_arg(arguments, "include_cursor", false));
    // The capture file is read straight after this, so the call must not succeed before the agent
    // has written it.
    TRY(automation::request_capture({ automation::CaptureRequest::Still { rect, include_cursor, captured.native() } }));
    if (annotations.empty()) {
        TRY(copy_replacing(captured, output, "screenshot"));
    } else {
        auto const bytes = TRY(read_bytes(captured));
        auto const [width, height] = TRY(png_size(bytes, "captured PNG is invalid"));
        auto const engine = TRY(recording::media_engine());
        TRY(velmox_core::video::render_annotations(engine, captured, output, width, height, annotations));
    }
    return image_result(output, "Captured screenshot", annotations.size());
}

Result<Value> capture_video(Object const& arguments)
{
    auto const output = TRY(output_path_arg(arguments, "mp4"));
    TRY(check_output_extension(output, "mp4"));
    auto const annotations = TRY(parse_annotations(arguments));
    auto const scratch = TRY(ScratchDir::create());
    auto const captured = scratch.path() / "capture.mp4";
    auto const duration = TRY(number_arg(arguments, "duration_seconds", 5));
    // The negated form also refuses NaN, which a test for values outside the range would let
    // through.
    if (!(duration > 0 && duration <= 3600))
        return fail("duration_seconds must be greater than zero and at most 3600");
    auto const fps = TRY(integer_arg(arguments, "fps", 60));
    // Must come before the cast to 32 bits below, where 4294967356 would wrap round to 60.
    if (fps < 1 || fps > 120)
        return fail("fps must be between 1 and 120");
    auto const rect = TRY(rect_arg(arguments));
    auto const include_cursor = TRY(bool_arg(arguments, "include_cursor", true));
    auto const capture_audio = TRY(bool_arg(arguments, "capture_audio", false));
    TRY(automation::request_capture({ automation::CaptureRequest::Video {
        rect, duration, static_cast<std::uint32_t>(fps), include_cursor, capture_audio, captured.native() } }));
    // Filed before any annotation is drawn: the gallery keeps the plain recording, even if
    // rendering fails, and the annotations appear only in the output.
    auto const filed = TRY(add_to_gallery(captured));
    if (annotations.empty())
        TRY(copy_replacing(filed, output, "recording"));
    else
        TRY(render_media(filed, output, annotations, scratch));
    return video_result(output, "Captured recording", annotations.size());
}

}
