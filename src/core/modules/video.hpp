#pragma once

#include "core/presenter/presenter.hpp"
#include "core/record/recording.hpp"
#include "core/thumbnail/thumbnail.hpp"

// The entry of the VelmoxVideo module: everything of the core that needs FFmpeg (recording,
// the presenter's camera and microphone, video posters and sizes). The executable reaches
// these functions only through this table, so that FFmpeg is mapped by the processes that use
// it and no other.
namespace velmox_core::modules {

struct VideoModule {
    velmox::Result<record::Recording> (*start_recording)(record::RecordRequest const&, std::filesystem::path const&,
        std::span<display::DisplayInfo const>);
    std::filesystem::path const& (*recording_path)(record::Recording const&);
    std::chrono::steady_clock::time_point (*recording_started)(record::Recording const&);
    display::Rect const& (*recording_region)(record::Recording const&);
    double (*recording_scale)(record::Recording const&);
    void (*sample_pointer)(record::Recording&);
    velmox::Result<std::filesystem::path> (*stop_recording)(record::Recording&&);
    std::optional<std::filesystem::path> (*salvage_recording)(record::Recording&);
    void (*delete_recording_state)(record::Recording::State*);

    velmox::Result<presenter::PresenterRecording> (*start_presenter)(std::filesystem::path const&);
    std::filesystem::path const& (*presenter_path)(presenter::PresenterRecording const&);
    std::chrono::steady_clock::time_point (*presenter_started)(presenter::PresenterRecording const&);
    velmox::Result<std::filesystem::path> (*stop_presenter)(presenter::PresenterRecording&&);
    // Ends an unstopped recording and removes its file, as dropping it does.
    void (*drop_presenter)(presenter::PresenterRecording&&);
    void (*delete_presenter_state)(presenter::PresenterRecording::State*);

    velmox::Result<thumbnail::GeneratedThumbnail> (*generate_video_thumbnail)(std::filesystem::path const&, std::uint32_t);
    velmox::Result<thumbnail::VideoDimensions> (*video_dimensions)(std::filesystem::path const&);
};

}

extern "C" velmox_core::modules::VideoModule const* velmox_video_module();
