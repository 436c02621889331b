/*
 * Settles where an output file goes and makes room for it; the three functions build on one
 * another, so they answer the same path.
 */
#include "media/output.hpp"

#include "core/text/unicode.hpp"
#include "platform/error.hpp"

#include <fmt/format.h>
#include <system_error>

namespace velmox_media {

std::filesystem::path output_path(std::filesystem::path const& destination)
{
    std::error_code error;
    auto path = std::filesystem::absolute(destination, error);
    if (error)
        path = destination;
    auto text = path.native();
    // "/a/b/" becomes "/a/b". With the slash left on, parent_path() would be "/a/b" itself and a
    // directory would be created in the file's place. A bare "/" is kept.
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    return text;
}

MediaResult<std::filesystem::path> create_output_directory(std::filesystem::path const& destination)
{
    auto path = output_path(destination);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected(platform_error(fmt::format("could not create directory {}: {}", velmox_core::text::to_utf8_lossy(path.parent_path().native()), error.message())));
    return path;
}

MediaResult<std::filesystem::path> prepare_output(std::filesystem::path const& destination)
{
    auto path = TRY(create_output_directory(destination));
    std::error_code error;
    std::filesystem::remove(path, error);
    return path;
}

}
