/*
 * Builds the argument strings for thumbnail and compression estimate events. A thumbnail request
 * is answered at once from the library's stored file, or else queued with the workers; the
 * finished job comes back through finish_thumbnail, which stores the picture and then answers
 * along the same cached path. The argument lists end in an error slot that is null on success.
 */
#include "editor/session/media/thumbnails.hpp"

#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/media/captures.hpp"
#include "editor/session/media/read_file.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace velmox_editor::session::media {

using velmox_core::library::Library;
namespace files = velmox_core::library::files;

static constexpr char const* log_target = "velmox_editor::session::media";

velmox::Result<std::optional<std::string>> request_thumbnail(Library& library, workers::ThumbnailWorkers& workers, std::string_view id)
{
    auto const* entry = library.entry(id);
    if (!entry)
        return velmox::fail("capture no longer exists");
    auto stored = TRY(library.thumbnail(id));
    // A stored thumbnail whose file cannot be read fails the request here; no new job is queued
    // for it.
    if (stored)
        return TRY(cached_thumbnail_arguments(library, id, *stored));
    auto path = TRY(files::checked_library_path(library.dir, entry->file));
    // The job gets its own copy of the id, since the caller's view need not live until the job is
    // done.
    TRY(workers.request({ std::string(id), std::move(path), entry->kind == velmox_core::library::domain::CaptureKind::Video }));
    return std::optional<std::string>();
}

static velmox::Result<std::string> store_and_answer(Library& library, workers::ThumbnailJobResult const& result)
{
    if (!result.thumbnail)
        return velmox::fail(result.thumbnail.error());
    // The answer is read back from the stored file, not taken from made.png, so a storing or
    // reading failure reaches the page as an error.
    auto const& made = *result.thumbnail;
    auto stored = TRY(library.store_thumbnail(result.capture_id, made.png, made.width, made.height));
    return cached_thumbnail_arguments(library, result.capture_id, stored);
}

std::optional<std::string> finish_thumbnail(Library& library, workers::ThumbnailJobResult result)
{
    // Checked before storing, so a job that outlived its capture adds nothing to the library.
    if (!library.entry(result.capture_id))
        return std::nullopt;
    auto answer = store_and_answer(library, result);
    if (!answer)
        return thumbnail_error_arguments(result.capture_id, answer.error().full());
    return std::move(*answer);
}

velmox::Result<std::string> cached_thumbnail_arguments(Library const& library, std::string_view id,
    velmox_core::library::domain::Thumbnail const& thumbnail)
{
    auto const path = TRY(files::checked_library_path(library.dir, thumbnail.file));
    auto bytes = read_whole_file(path);
    if (!bytes)
        return velmox::fail(fmt::format("could not read cached thumbnail {}", path.string()), std::move(bytes).error());
    return EventArguments().string(id).string(encode_base64(*bytes)).null().take();
}

std::string thumbnail_error_arguments(std::string_view id, std::string_view error)
{
    velmox::log::warn(log_target, "could not prepare gallery thumbnail: {}", error);
    return EventArguments().string(id).null().string(error).take();
}

std::string compression_estimate_arguments(workers::CompressionJobResult const& result)
{
    // A request 7 that shrinks 1000 bytes to 600 gives 7, 1000, 600, null; if it fails, even the
    // known input size is sent as 0.
    if (!result.output_size)
        return compression_estimate_error_arguments(result.request_id, result.output_size.error());
    return EventArguments().number(result.request_id).number(result.input_size).number(*result.output_size).null().take();
}

std::string compression_estimate_error_arguments(std::uint64_t request_id, std::string_view error)
{
    return EventArguments().number(request_id).number(0).number(0).string(error).take();
}

}
