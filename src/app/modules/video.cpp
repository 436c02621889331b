/*
 * Forwards screen recordings, presenter recordings and video thumbnails to the video module's
 * table. The start and thumbnail functions may be the first to need the module and return its
 * loading failure; methods of a recording skip that check, since a recording comes from a start
 * that succeeded. Recordings are not wrapped: the methods pass the object itself to the module,
 * and the StateDeleters give its state back there to be deleted.
 */
#include "app/modules/load.hpp"
#include "core/modules/video.hpp"

namespace velmox_core {

using modules::VideoModule;
using velmox::Result;

static Result<VideoModule const*> const& video()
{
    return velmox::modules::table<VideoModule>("VelmoxVideo", "velmox_video_module");
}

// For objects the module made: it is loaded already.
static VideoModule const& loaded_video()
{
    return **video();
}

namespace record {

Result<Recording> start(RecordRequest const& request, std::filesystem::path const& output, std::span<display::DisplayInfo const> displays)
{
    auto const* module = TRY(video());
    return module->start_recording(request, output, displays);
}

void Recording::StateDeleter::operator()(State* state) const
{
    loaded_video().delete_recording_state(state);
}

Recording::Recording(Recording&&) noexcept = default;
Recording::~Recording() = default;

std::filesystem::path const& Recording::path() const
{
    return loaded_video().recording_path(*this);
}

std::chrono::steady_clock::time_point Recording::started() const
{
    return loaded_video().recording_started(*this);
}

display::Rect const& Recording::region() const
{
    return loaded_video().recording_region(*this);
}

double Recording::scale() const
{
    return loaded_video().recording_scale(*this);
}

void Recording::sample_pointer()
{
    // A moved-from recording has no state, and sampling it does nothing. The accessors above pass
    // the object on without this check, so they need a recording that still has its state.
    if (m_state)
        loaded_video().sample_pointer(*this);
}

Result<std::filesystem::path> Recording::stop() &&
{
    // Stopping takes an rvalue, so the caller must give the recording up in writing, as in
    // std::move(recording).stop(); salvage() below works on it in place.
    return loaded_video().stop_recording(std::move(*this));
}

std::optional<std::filesystem::path> Recording::salvage()
{
    return loaded_video().salvage_recording(*this);
}

}

namespace presenter {

Result<PresenterRecording> start(std::filesystem::path const& path)
{
    auto const* module = TRY(video());
    return module->start_presenter(path);
}

void PresenterRecording::StateDeleter::operator()(State* state) const
{
    loaded_video().delete_presenter_state(state);
}

PresenterRecording::PresenterRecording(PresenterRecording&&) noexcept = default;

PresenterRecording::~PresenterRecording()
{
    // A presenter that still holds its state goes to drop_presenter before the member's own
    // destructor runs; a moved-from one is skipped. Recording has no such step and leaves
    // everything to its StateDeleter.
    if (m_state)
        loaded_video().drop_presenter(std::move(*this));
}

std::filesystem::path const& PresenterRecording::path() const
{
    return loaded_video().presenter_path(*this);
}

std::chrono::steady_clock::time_point PresenterRecording::started() const
{
    return loaded_video().presenter_started(*this);
}

Result<std::filesystem::path> PresenterRecording::stop() &&
{
    return loaded_video().stop_presenter(std::move(*this));
}

}

namespace thumbnail {

Result<GeneratedThumbnail> generate_video(std::filesystem::path const& path, std::uint32_t max_dimension)
{
    auto const* module = TRY(video());
    return module->generate_video_thumbnail(path, max_dimension);
}

Result<VideoDimensions> video_dimensions(std::filesystem::path const& path)
{
    auto const* module = TRY(video());
    return module->video_dimensions(path);
}

}

}
