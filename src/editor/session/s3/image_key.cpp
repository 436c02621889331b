/*
 * Judges by the extension alone whether a key names an importable image; the content is never
 * looked at.
 */
#include "editor/session/s3/image_key.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace velmox_editor::session::s3 {

bool is_supported_image_key(std::string_view key)
{
    // Entries must be lower case, since the key's extension is lowered before the search.
    static constexpr std::array<std::string_view, 13> extensions {
        "bmp", "gif", "ico", "jpg", "png", "tga", "tif", "avif", "heic", "heif", "jpeg", "tiff", "webp",
    };
    // Cutting at the slash first keeps a folder's dot from counting: "a.png/readme" has no
    // extension.
    auto const slash = key.rfind('/');
    auto const name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return false;
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return std::ranges::find(extensions, extension) != extensions.end();
}

}
