/*
 * Reads a capture's picture, pointer track or annotation document and packs it with the capture's
 * id into event arguments. The id is looked up in the library first, and picture and track paths
 * go through checked_library_path before a file is opened. Failures do not leave the functions
 * that build arguments: the picture answer carries the error text, the other two put null in the
 * value's place.
 */
#include "editor/session/media/captures.hpp"

#include "core/json/base64.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "editor/export/pointer_track.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/media/read_file.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace velmox_editor::session::media {

using velmox_core::library::Library;
namespace files = velmox_core::library::files;

static constexpr char const* log_target = "velmox_editor::session::media";

std::string encode_base64(std::span<std::uint8_t const> bytes)
{
    return "data:image/png;base64," + velmox_core::json::encode_base64(bytes);
}

std::string encode_base64(std::string_view bytes)
{
    return "data:image/png;base64," + velmox_core::json::encode_base64(bytes);
}

velmox::Result<std::filesystem::path> picture_path(Library const& library, std::string_view id)
{
    auto const* entry = library.entry(id);
    if (!entry)
        return velmox::fail("capture is no longer in the library");
    if (entry->kind == velmox_core::library::domain::CaptureKind::Video)
        return velmox::fail("capture is a recording, not a picture");
    return files::checked_library_path(library.dir, entry->file);
}

static velmox::Result<std::string> image_data_url(Library const& library, std::string_view id)
{
    auto const* entry = library.entry(id);
    // An unknown id returns here, so `entry` is not null where the message below uses it.
    auto const path = TRY(picture_path(library, id));
    auto bytes = read_whole_file(path);
    if (!bytes)
        return velmox::fail(fmt::format("could not read {}", entry->file), std::move(bytes).error());
    return encode_base64(*bytes);
}

std::string image_arguments(Library const& library, std::string_view id)
{
    auto url = image_data_url(library, id);
    EventArguments arguments;
    arguments.string(id);
    // One of the two places is null in either case: the URL then null, or null then the error
    // text.
    if (url)
        arguments.string(*url).null();
    else
        arguments.null().string(url.error().full());
    return arguments.take();
}

PointerAnswer pointer_answer(Library const& library, std::string_view id)
{
    // The answer for the early returns: the id with null, and no notice.
    PointerAnswer answer { EventArguments().string(id).null().take(), std::nullopt };
    auto const* entry = library.entry(id);
    if (!entry)
        return answer;
    auto path = files::checked_library_path(library.dir, entry->file);
    if (!path)
        return answer;
    // Only the last extension is replaced: clip.mp4 becomes clip.pointer.json, and a.b.mp4 becomes
    // a.b.pointer.json.
    path->replace_extension("pointer.json");
    auto text = read_whole_file(*path);
    // A file that cannot be read counts as no track, without a notice.
    if (!text)
        return answer;
    // The page would drop a damaged track without a word; the user is told why the cursor
    // effects are off, and the export never meets the track.
    if (auto const track = export_::parse_pointer_track(*text); !track) {
        velmox::log::warn(log_target, "pointer track {} is damaged: {}", path->string(), track.error().full());
        answer.notice = "The pointer track of this recording is damaged, so cursor effects are off.";
        return answer;
    }
    // Parsing served only as a check; the page gets the stored text as a JSON string, not as an
    // embedded object.
    answer.arguments = EventArguments().string(id).string(*text).take();
    return answer;
}

std::string document_arguments(Library& library, std::string_view id)
{
    std::optional<std::string> document;
    if (library.entry(id)) {
        // A read error is dropped here and looks to the page like a capture without a document.
        if (auto stored = library.doc(id))
            document = std::move(*stored);
    }
    return EventArguments().string(id).string_or_null(document).take();
}

}
