#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmox_media {

// Every failure of the engine belongs to this domain; its code becomes the entry's status.
inline constexpr std::string_view error_domain = "VelmoxNativeMedia";

struct MediaError {
    std::int64_t code = 1;
    std::string message;

    bool operator==(MediaError const&) const = default;
};

template<typename T = void>
class [[nodiscard]] MediaResult : public std::expected<T, MediaError> {
public:
    using std::expected<T, MediaError>::expected;
};

// One failure the engine raises, with its fixed code and message.
struct ErrorKind {
    std::int64_t code;
    std::string_view message;
};

namespace errors {
inline constexpr ErrorKind unknown_operation { 1, "unknown native media operation" };
inline constexpr ErrorKind no_video_track { 2, "source has no video track" };
inline constexpr ErrorKind duration_unavailable { 3, "source duration is unavailable" };
inline constexpr ErrorKind no_media_left { 4, "removed ranges leave no media" };
inline constexpr ErrorKind h264_unavailable { 5, "H.264 export is unavailable" };
inline constexpr ErrorKind export_failed { 5, "AVFoundation export failed" };
inline constexpr ErrorKind gif_destination { 6, "could not create GIF destination" };
inline constexpr ErrorKind gif_finalization { 7, "GIF finalization failed" };
inline constexpr ErrorKind gif_frame { 8, "could not render GIF frame" };
inline constexpr ErrorKind animated_still_frame { 8, "could not render animated still frame" };
inline constexpr ErrorKind source_image { 9, "could not decode source image" };
inline constexpr ErrorKind presenter_inputs { 10, "presenter inputs must contain video" };
inline constexpr ErrorKind presenter_tracks { 11, "could not allocate presenter video tracks" };
inline constexpr ErrorKind presenter_export { 12, "presenter export is unavailable" };
inline constexpr ErrorKind presenter_frames { 20, "presenter compositor could not obtain source frames" };
inline constexpr ErrorKind annotation_canvas_empty { 31, "annotation canvas is empty" };
inline constexpr ErrorKind annotation_canvas_allocation { 32, "could not allocate annotation canvas" };
inline constexpr ErrorKind annotation_source { 33, "could not decode annotation source" };
inline constexpr ErrorKind annotation_canvas_finalization { 34, "could not finalize annotation canvas" };
inline constexpr ErrorKind annotation_png_creation { 35, "could not create annotation PNG" };
inline constexpr ErrorKind annotation_png_write { 36, "could not write annotation PNG" };
inline constexpr ErrorKind cancelled { 99, "export cancelled" };
}

MediaError make_media_error(ErrorKind kind);

inline std::unexpected<MediaError> fail(ErrorKind kind)
{
    return std::unexpected(make_media_error(kind));
}

// A failure of a library or the operating system. Its own number (an errno value, a
// negative AVERROR) is never the status: it would be read as one of the codes above,
// so it is reported with code 1 and the library's text after the action.
MediaError platform_error(std::string message);
MediaError errno_error(std::string_view action, int error_number);
MediaError av_error(std::string_view action, int averror);

// The entry's status for a failure: 99 for a cancellation, the code where it is one of
// ours, 1 for anything below 2 or beyond a 32-bit status.
std::int32_t status_for(MediaError const& error);

}
