#include "editor/session/media/captures.hpp"

#include "core/json/base64.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/media/read_file.hpp"

#include <fmt/format.h>

namespace velmox_editor::session::media {

using velmox_core::library::Library;
namespace files = velmox_core::library::files;

std::string encode_base64(std::span<std::uint8_t const> bytes)
{
    return "data:image/png;base64," + velmox_core::json::encode_base64(bytes);
}

std::string encode_base64(std::string_view bytes)
{
    return "data:image/png;base64," + velmox_core::json::encode_base64(bytes);
}

static velmox::Result<std::string> image_data_url(Library const& library, std::string_view id)
{
    auto const* entry = library.entry(id);
    if (!entry)
        return velmox::fail("capture is no longer in the library");
    if (entry->kind == velmox_core::library::domain::CaptureKind::Video)
        return velmox::fail("capture is a recording, not a picture");
    auto const path = TRY(files::checked_library_path(library.dir, entry->file));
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
    if (url)
        arguments.string(*url).null();
    else
        arguments.null().string(url.error().full());
    return arguments.take();
}

static std::optional<std::string> pointer_track(Library const& library, std::string_view id)
{
    auto const* entry = library.entry(id);
    if (!entry)
        return std::nullopt;
    auto path = files::checked_library_path(library.dir, entry->file);
    if (!path)
        return std::nullopt;
    auto text = read_whole_file(path->replace_extension("pointer.json"));
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

std::string pointer_arguments(Library const& library, std::string_view id)
{
    return EventArguments().string(id).string_or_null(pointer_track(library, id)).take();
}

std::string document_arguments(Library& library, std::string_view id)
{
    std::optional<std::string> document;
    if (library.entry(id)) {
        if (auto stored = library.doc(id))
            document = std::move(*stored);
    }
    return EventArguments().string(id).string_or_null(document).take();
}

}
