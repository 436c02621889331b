#pragma once

#include "media/error.hpp"
#include "media/request.hpp"

#include <filesystem>
#include <vector>

// The kept part of a source movie after its trim and removed ranges, played at the
// export's speed, and the mapping from output time back to source time. Shared by the
// movie and GIF exports.
namespace velmox_media {

inline constexpr double movie_frame_rate = 30.0; // output frames per second of a movie export
inline constexpr double minimum_removed_length = 0.001;
inline constexpr double merge_tolerance = 0.001;
inline constexpr double minimum_speed = 0.05;
inline constexpr double maximum_speed = 20.0;
inline constexpr double unit_speed_tolerance = 0.0001;
// Inserted times are rounded to this many ticks per second, as the output's clock counts.
inline constexpr double time_scale = 600.0;

struct TimelineSegment {
    double source_start = 0;
    double source_end = 0;
    double output_start = 0; // already divided by the speed
    double output_end = 0;

    bool operator==(TimelineSegment const&) const = default;
};

struct MediaTimeline {
    std::vector<TimelineSegment> segments;
    double duration = 0; // output seconds
    double speed = 1;    // clamped; exactly 1 when it was within the tolerance of 1
    int width = 0;       // output frame in pixels, upright
    int height = 0;
    bool has_audio = false;
};

// What the timeline needs to know of the source.
struct SourceFacts {
    double duration = 0; // NaN when unknown
    bool has_video = false;
    bool has_audio = false;
    int width = 0; // upright
    int height = 0;
};

// The speed an export plays at: clamped to 0.05 … 20, and 1 within 0.0001 of 1.
double export_speed(double requested);

// Fails with code 3 "source duration is unavailable" (a duration that is not finite or
// not above 0), code 4 "removed ranges leave no media" and code 2 "source has no video
// track", in that order.
MediaResult<MediaTimeline> build_media_timeline(SourceFacts const& source, ExportSpec const& spec);
// The same for a movie file; fails as the reader does when the file cannot be read.
MediaResult<MediaTimeline> build_media_timeline(std::filesystem::path const& source, ExportSpec const& spec);

// The source second that overlays and effects are timed by at output second `output`.
// With `ping_pong` an output time beyond the duration runs backwards from the end.
// A time exactly on the border of two segments maps to the end of the earlier one.
double source_time(bool ping_pong, std::vector<TimelineSegment> const& segments, double output, double duration);

// The source second whose picture is shown at output second `output`: a time on the
// border of two segments shows the first picture of the later one, as a player would.
double picture_time(MediaTimeline const& timeline, double output);

// How many frames a movie of `duration` seconds has at `movie_frame_rate`; at least one.
std::int64_t output_frame_count(double duration);

}
