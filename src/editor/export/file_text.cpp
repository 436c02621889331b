/*
 * Reads in binary mode through stream buffer iterators, so white space and line endings arrive as
 * stored, and an empty file gives an empty string.
 */
#include "editor/export/file_text.hpp"

#include <fstream>
#include <iterator>

namespace velmox_editor::export_ {

std::optional<std::string> read_file_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

}
