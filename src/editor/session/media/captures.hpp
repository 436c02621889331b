#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmox_core::library {
class Library;
}

// The content of one capture that the page asks for, as the arguments of the event that
// answers it. Each reads the capture's files whole, so the session loop only has to send the
// text. Files are found through the library's current entry list and joined to its directory
// as library-relative paths. Main thread (the library's thread).
namespace velmox_editor::session::media {

// The data URL of an image: "data:image/png;base64," and the standard base64 of every byte,
// whatever the bytes hold.
std::string encode_base64(std::span<std::uint8_t const> bytes);
std::string encode_base64(std::string_view bytes);

// The file of a still capture's picture, with the errors `image` gives (below) for an unknown
// capture and a recording.
velmox::Result<std::filesystem::path> picture_path(velmox_core::library::Library const& library, std::string_view id);

// `image` [id, data URL, null], or [id, null, error] with "capture is no longer in the
// library", "capture is a recording, not a picture" (a movie is never read into one script)
// or "could not read {file}: {cause}".
std::string image_arguments(velmox_core::library::Library const& library, std::string_view id);

// `pointer` [id, the track's text as stored], from the file beside the capture named like it
// with "pointer.json" for its last extension; [id, null] when the capture is unknown or has no
// readable track (a still never has one), and with a notice for the user when the track is
// there but damaged.
struct PointerAnswer {
    std::string arguments;
    std::optional<std::string> notice;
};
PointerAnswer pointer_answer(velmox_core::library::Library const& library, std::string_view id);

// `document` [id, the annotation document's text], or [id, null] when the capture is unknown,
// has no document or it cannot be read.
std::string document_arguments(velmox_core::library::Library& library, std::string_view id);

}
