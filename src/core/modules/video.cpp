#include "core/modules/video.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace velmox_core::modules {

using record::Recording;
using presenter::PresenterRecording;

// FFmpeg's default level prints the encoders' banners and statistics (libx264's among them) on
// standard error, which is the command line's output; its failures reach us as return codes,
// so only its errors are worth printing. Process-wide, set once when the module loads.
[[gnu::constructor]] static void quiet_ffmpeg()
{
    av_log_set_level(AV_LOG_ERROR);
}

static VideoModule const table {
    .start_recording = &record::start,
    .recording_path = [](Recording const& recording) -> std::filesystem::path const& { return recording.path(); },
    .recording_started = [](Recording const& recording) { return recording.started(); },
    .recording_region = [](Recording const& recording) -> display::Rect const& { return recording.region(); },
    .recording_scale = [](Recording const& recording) { return recording.scale(); },
    .sample_pointer = [](Recording& recording) { recording.sample_pointer(); },
    .stop_recording = [](Recording&& recording) { return std::move(recording).stop(); },
    .salvage_recording = [](Recording& recording) { return recording.salvage(); },
    .delete_recording_state = [](Recording::State* state) { Recording::StateDeleter {}(state); },

    .start_presenter = &presenter::start,
    .presenter_path = [](PresenterRecording const& recording) -> std::filesystem::path const& { return recording.path(); },
    .presenter_started = [](PresenterRecording const& recording) { return recording.started(); },
    .stop_presenter = [](PresenterRecording&& recording) { return std::move(recording).stop(); },
    .drop_presenter = [](PresenterRecording&& recording) { PresenterRecording dropped(std::move(recording)); },
    .delete_presenter_state = [](PresenterRecording::State* state) { PresenterRecording::StateDeleter {}(state); },

    .generate_video_thumbnail = &thumbnail::generate_video,
    .video_dimensions = &thumbnail::video_dimensions,
};

}

extern "C" velmox_core::modules::VideoModule const* velmox_video_module()
{
    return &velmox_core::modules::table;
}
