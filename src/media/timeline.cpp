/*
 * Works out which parts of a source survive its trim and cuts, and where they fall in the output.
 * The builder orders and merges the cuts, walks the window to collect what lies between them, then
 * lays these pieces end to end on a clock of whole ticks and divides by the speed. The segments
 * come out in rising order of time, and both time lookups rely on that when they take the first
 * segment that fits.
 */
#include "media/timeline.hpp"

#include "media/movie_reader.hpp"
#include "platform/error.hpp"

#include <algorithm>
#include <cmath>

namespace velmox_media {

// NaN has to be tested for separately because it compares false with both bounds, so the clamp
// would not catch it.
double export_speed(double requested)
{
    // A speed that is not a number plays as the slowest, as one at or below zero does.
    auto speed = std::isnan(requested) ? minimum_speed : std::clamp(requested, minimum_speed, maximum_speed);
    // Snapping to exactly 1 lets the sound's filter graph compare with 1 and leave its tempo
    // stages out.
    return std::abs(speed - 1) <= unit_speed_tolerance ? 1.0 : speed;
}

// The removed ranges clipped to the window, long enough to count, ordered and merged.
static std::vector<RangeSpec> merged_removals(std::vector<RangeSpec> const& cuts, double window_start, double window_end)
{
    std::vector<RangeSpec> ranges;
    for (auto const& cut : cuts) {
        // The ends may come in either order. A cut wholly outside the window gets an end before
        // its start here, and the length test drops it.
        auto start = std::max(std::min(cut.start, cut.end), window_start);
        auto end = std::min(std::max(cut.start, cut.end), window_end);
        if (end - start >= minimum_removed_length)
            ranges.push_back({ start, end });
    }
    std::ranges::stable_sort(ranges, {}, &RangeSpec::start);
    std::vector<RangeSpec> merged;
    for (auto const& range : ranges) {
        // Needs the ranges sorted by start. With 1 … 2 and 2.0005 … 3, 2.0005 is at most 2.001, so
        // they become 1 … 3.
        if (!merged.empty() && range.start <= merged.back().end + merge_tolerance) {
            // The maximum keeps a longer range whole when the next one lies inside it.
            merged.back().end = std::max(merged.back().end, range.end);
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

static std::int64_t ticks(double seconds)
{
    return std::llround(seconds * time_scale);
}

MediaResult<MediaTimeline> build_media_timeline(SourceFacts const& source, ExportSpec const& spec)
{
    if (!std::isfinite(source.duration) || source.duration <= 0)
        return fail(errors::duration_unavailable);

    // A NaN trim bound fails its comparison and falls back to the source's own bound.
    auto window_start = spec.trim && spec.trim->start >= 0 ? spec.trim->start : 0.0;
    auto window_end = spec.trim && spec.trim->end < source.duration ? spec.trim->end : source.duration;

    std::vector<RangeSpec> kept;
    auto position = window_start;
    for (auto const& removed : merged_removals(spec.cuts, window_start, window_end)) {
        // Skips the empty piece that a cut at the window's start would make.
        if (removed.start > position)
            kept.push_back({ position, removed.start });
        position = std::max(position, removed.end);
    }
    if (window_end > position)
        kept.push_back({ position, window_end });
    if (kept.empty())
        return fail(errors::no_media_left);
    if (!source.has_video)
        return fail(errors::no_video_track);

    MediaTimeline timeline;
    timeline.speed = export_speed(spec.filters.speed);
    timeline.width = source.width;
    timeline.height = source.height;
    timeline.has_audio = source.has_audio;
    // The cursor advances by each piece's length as the output's clock rounds it, while
    // the segments keep the exact source times.
    std::int64_t cursor = 0;
    for (auto const& piece : kept) {
        auto length = piece.end - piece.start;
        auto cursor_seconds = static_cast<double>(cursor) / time_scale;
        // The end uses the exact length but the next start uses rounded ticks, so neighbours may
        // miss each other by up to half a tick, before division by the speed.
        timeline.segments.push_back({ piece.start, piece.end, cursor_seconds / timeline.speed, (cursor_seconds + length) / timeline.speed });
        cursor += ticks(length);
    }
    timeline.duration = static_cast<double>(cursor) / time_scale / timeline.speed;
    return timeline;
}

MediaResult<MediaTimeline> build_media_timeline(std::filesystem::path const& source, ExportSpec const& spec)
{
    auto reader = TRY(MovieReader::open(source));
    auto const& info = reader.info();
    return build_media_timeline(SourceFacts { info.duration, info.has_video, info.has_audio, info.width, info.height }, spec);
}

double source_time(bool ping_pong, std::vector<TimelineSegment> const& segments, double output, double duration)
{
    auto effective = ping_pong && duration > 0 && output > duration ? std::max(2 * duration - output, 0.0) : std::min(output, duration);
    if (segments.empty())
        return 0;
    // The slack keeps a border time with a small rounding error in the earlier segment. If no
    // segment reaches the time, the last one stands in.
    auto segment = std::ranges::find_if(segments, [&](auto const& s) { return s.output_end + 0.0001 >= effective; });
    auto const& chosen = segment != segments.end() ? *segment : segments.back();
    // The floor on the length avoids a division by zero, and the clamp keeps the result inside the
    // piece.
    auto fraction = std::clamp((effective - chosen.output_start) / std::max(chosen.output_end - chosen.output_start, 0.0001), 0.0, 1.0);
    return chosen.source_start + (chosen.source_end - chosen.source_start) * fraction;
}

double picture_time(MediaTimeline const& timeline, double output)
{
    auto const& segments = timeline.segments;
    if (segments.empty())
        return 0;
    // The strict comparison sends a border time to the later segment, unlike source_time.
    auto segment = std::ranges::find_if(segments, [&](auto const& s) { return output < s.output_end; });
    auto const& chosen = segment != segments.end() ? *segment : segments.back();
    auto seconds = chosen.source_start + (output - chosen.output_start) * timeline.speed;
    // Holds the last picture for times past the end, and covers times that tick rounding leaves
    // just outside the chosen segment.
    return std::clamp(seconds, chosen.source_start, chosen.source_end);
}

std::int64_t output_frame_count(double duration)
{
    // A duration a rounding error past a whole frame does not earn another frame.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(duration * movie_frame_rate - 1e-6)));
}

}
