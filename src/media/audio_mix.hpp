#pragma once

#include "media/av_handles.hpp"
#include "media/error.hpp"
#include "media/movie_writer.hpp"
#include "media/timeline_audio.hpp"

#include <memory>
#include <optional>
#include <vector>

// Several sounds summed into one, each at its own volume, in the format a movie writer
// takes. Sounds start together; the mix lasts as long as the longest of them. Nothing
// is normalised: a sound at volume 1 keeps its level.
namespace velmox_media {

class AudioMix {
public:
    struct Input {
        TimelineAudio audio;
        double volume = 1;
    };

    // At least one input. Fails with code 1 when FFmpeg cannot build the mix.
    static MediaResult<AudioMix> open(std::vector<Input> inputs, AudioFormat output, int frame_size);

    AudioMix(AudioMix&&) noexcept;
    AudioMix& operator=(AudioMix&&) noexcept;
    ~AudioMix();

    // The next `frame_size` samples (fewer at the end), or none once the mix is over.
    MediaResult<FramePtr> next();

private:
    struct State;
    explicit AudioMix(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
