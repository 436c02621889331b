#pragma once

#include "media/av_handles.hpp"
#include "media/error.hpp"
#include "media/movie_writer.hpp"
#include "media/timeline.hpp"

#include <filesystem>
#include <memory>
#include <optional>

// The sound of a timeline: the source's first audio track cut to the kept pieces, joined
// and played at the timeline's speed without changing its pitch (an atempo chain).
namespace velmox_media {

class TimelineAudio {
public:
    // None when the source has no sound to read; fails with code 1 when FFmpeg fails.
    static MediaResult<std::optional<TimelineAudio>> open(std::filesystem::path const& source, MediaTimeline const& timeline);

    TimelineAudio(TimelineAudio&&) noexcept;
    TimelineAudio& operator=(TimelineAudio&&) noexcept;
    ~TimelineAudio();

    // The format of the frames handed out: planar float, mono or stereo.
    AudioFormat format() const;

    // The next `frame_size` samples of the sound (fewer at its end), or none once all
    // of it has been handed out.
    MediaResult<FramePtr> next(int frame_size);

private:
    struct State;
    explicit TimelineAudio(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
