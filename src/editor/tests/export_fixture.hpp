/*
 * Builds what export tests feed in: flat-shaded PNGs, persisted requests for a picture, an
 * animated still or a recording, a movie filed in a library, and sources for the linked-in engine.
 * The request builders that carry a picture draw it through solid_png and its base64 form, and a
 * test may alter a request before storing it. EngineRecorder replaces real_engine when a test has
 * to see the request texts. Its list is shared by the whole process, so take its source before
 * exporting starts.
 */
#pragma once

// Inputs for the export runner, queue and hand-off tests: real PNGs, real movies filed in a
// real library, requests as the page's commands turn into them, and the engine linked in.

#include "core/encode/still.hpp"
#include "core/image.hpp"
#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/export/request.hpp"
#include "editor/export/runner.hpp"
#include "core/json/base64.hpp"
#include "media/entry.hpp"
#include "media/tests/movie_fixture.hpp"
#include "support/support.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmox_editor::test {

using velmox_core::library::test::value_or_throw;

inline std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 200)
{
    auto image = velmox_core::Image::blank(width, height);
    std::fill(image.pixels.begin(), image.pixels.end(), shade);
    return value_or_throw(velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png));
}

inline std::string solid_png_base64(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 200)
{
    return velmox_core::json::encode_base64(solid_png(width, height, shade));
}

inline export_::PersistedExportRequest png_request(export_::SaveAction action = { export_::SaveAction::Save {} })
{
    // The stated size and the encoded picture are both 32 by 24, so change them together.
    return { 2, std::move(action), std::pair { 32u, 24u }, { export_::PngPayload { solid_png_base64(32, 24), { 2 } } } };
}

inline export_::PersistedExportRequest ken_burns_request(std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions)
{
    // Half a second at 10 frames a second is about five frames, which keeps the default render
    // short.
    export_::StillSource still { solid_png_base64(64, 48), 0.5, std::nullopt,
        export_::KenBurnsJson { .target = { 0.25, 0.25, 0.5, 0.5 }, .speed = 1, .acceleration = 0.3 } };
    return { 2, { export_::SaveAction::Save {} }, dimensions,
        { export_::MediaPayload { { still }, "gif", { .width = 64, .fps = 10 }, {} } } };
}

inline export_::PersistedExportRequest recording_request(std::string format, export_::RecordingSource recording)
{
    return { 2, { export_::SaveAction::Save {} }, std::nullopt,
        { export_::MediaPayload { { std::move(recording) }, std::move(format), { .width = 80, .fps = 10 }, {} } } };
}

inline export_::RecordingSource plain_recording(double seconds)
{
    export_::RecordingSource recording;
    recording.trim = { 0, seconds };
    recording.looping = "forever";
    // Speed 1, brightness 0 and contrast 1 are neutral, so the output should last as long as the
    // trim.
    recording.filters = { .speed = 1, .brightness = 0, .contrast = 1, .saturation = 1, .grayscale = false };
    return recording;
}

// A recording of `seconds` filed in the library, with `pointer_json` beside it when given.
inline velmox_core::library::domain::Entry file_recording(velmox_core::library::Library& library, std::filesystem::path const& scratch,
    double seconds, std::optional<std::string> pointer_json = std::nullopt)
{
    // The names are fixed, so a second recording needs its own scratch directory or it overwrites
    // these files.
    auto const movie = scratch / "recording.mp4";
    velmox_media::test::write_frame_coded_movie(movie, { .seconds = seconds, .tone = false });
    if (pointer_json)
        velmox::test::write_file(scratch / "recording.pointer.json", *pointer_json);
    return value_or_throw(library.add_file_with_metadata(movie, true, velmox_media::test::coded_width,
        velmox_media::test::coded_height, {}));
}

inline export_::EngineSource real_engine()
{
    return []() -> velmox::Result<velmox_core::video::Engine> { return &velmox_media_execute; };
}

// The real engine, keeping the text of every request it is handed.
struct EngineRecorder {
    // Function-local statics let the header hold shared state without a separate definition, and
    // are built on first use.
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& requests()
    {
        static std::vector<std::string> instance;
        return instance;
    }
    static std::int32_t execute(char const* request, void* context, bool (*is_cancelled)(void*), char* out, std::intptr_t capacity)
    {
        {
            // The lock covers just the append and is dropped before the render, so exports on
            // several threads do not wait for each other's engine run.
            std::lock_guard lock(mutex());
            requests().emplace_back(request);
        }
        return velmox_media_execute(request, context, is_cancelled, out, capacity);
    }
    static export_::EngineSource source()
    {
        {
            // Clearing happens when source() is called, not when the engine is later fetched, so a
            // second call drops what was recorded so far.
            std::lock_guard lock(mutex());
            requests().clear();
        }
        return []() -> velmox::Result<velmox_core::video::Engine> { return &EngineRecorder::execute; };
    }
};

}
