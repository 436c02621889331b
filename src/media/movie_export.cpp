#include "media/frame_renderer.hpp"
#include "media/movie_reader.hpp"
#include "media/movie_writer.hpp"
#include "media/operations.hpp"
#include "media/output.hpp"
#include "media/timeline.hpp"
#include "media/timeline_audio.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

namespace velmox_media {

namespace {

// Removes a half-written movie unless the export completed: a cancelled or failed
// export leaves nothing that a player or the user could take for the result.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    ~PartialFile()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    PartialFile(PartialFile const&) = delete;
    PartialFile& operator=(PartialFile const&) = delete;

    void keep() { m_path.clear(); }

private:
    std::filesystem::path m_path;
};

// A decoded picture can go to the encoder as it is when nothing is drawn on it and it
// is already upright at the output size.
bool can_pass_through(MovieInfo const& info, MediaTimeline const& timeline)
{
    return info.rotation == 0 && info.width == timeline.width && info.height == timeline.height;
}

}

MediaResult<Response> export_movie(request::Export const& request, Cancellation const& cancellation)
{
    TRY(cancellation.check());
    auto reader = TRY(MovieReader::open(request.source));
    auto const& info = reader.info();
    auto timeline = TRY(build_media_timeline(SourceFacts { info.duration, info.has_video, info.has_audio, info.width, info.height }, request.spec));
    auto audio = timeline.has_audio ? TRY(TimelineAudio::open(request.source, timeline)) : std::optional<TimelineAudio> {};

    auto destination = TRY(prepare_output(request.destination));
    PartialFile partial(destination);
    auto writer = TRY(MovieWriter::open(destination, timeline.width, timeline.height, audio ? std::optional(audio->format()) : std::nullopt));
    auto const& spec = request.spec;
    FrameRenderer renderer(spec.overlays, spec.motion, spec.effects, spec.camera_motion, spec.filters, timeline.width, timeline.height);
    auto pass_through = can_pass_through(info, timeline);

    auto frames = output_frame_count(timeline.duration);
    for (std::int64_t index = 0; index < frames; ++index) {
        // Asked before every frame, so that a cancel is answered within one frame's work.
        TRY(cancellation.check());
        auto output = static_cast<double>(index) / movie_frame_rate;
        auto shown = picture_time(timeline, output);
        auto source = source_time(false, timeline.segments, output, timeline.duration);
        if (pass_through && renderer.passes_through(source, output)) {
            auto const* decoded = TRY(reader.decoded_frame_at(shown));
            TRY(writer.write_picture(*decoded));
        } else {
            auto picture = TRY(reader.frame_at(shown));
            TRY(writer.write_picture(renderer.render_frame(picture, source, output)));
        }
        // Sound is written up to the end of this frame, so the two stay interleaved.
        auto frame_end = static_cast<double>(index + 1) / movie_frame_rate;
        while (audio && writer.audio_seconds() < frame_end) {
            auto samples = TRY(audio->next(writer.audio_frame_size()));
            if (!samples) {
                audio.reset();
                break;
            }
            TRY(writer.write_audio(*samples));
        }
    }
    while (audio) {
        TRY(cancellation.check());
        auto samples = TRY(audio->next(writer.audio_frame_size()));
        if (!samples)
            break;
        TRY(writer.write_audio(*samples));
    }
    TRY(writer.finish());
    partial.keep();
    velmox::log::info("velmox_media::export", "exported {} frames of {:.2f} s to {}", frames, timeline.duration, destination.string());
    return Response { .path = destination };
}

}
