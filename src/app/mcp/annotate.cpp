/*
 * Draws annotations over a PNG or a recording that already exists and writes the result to another
 * path. annotate_media first checks the paths and the form of the annotations, then files a copy
 * of the input in the gallery, renders from that copy and answers with the finished file.
 * Recordings are rendered by render_media with a scratch directory, stills directly by
 * render_annotations. A call refused by the first checks adds nothing to the gallery, while one
 * that fails during rendering leaves its copy there.
 */
#include "app/delivery/delivery.hpp"
#include "app/mcp/tools.hpp"
#include "core/library/library.hpp"
#include "app/recording/media_engine.hpp"
#include "core/filename/date_format.hpp"
#include "core/thumbnail/thumbnail.hpp"
#include "core/video/video.hpp"
#include "platform/log.hpp"

#include <fmt/core.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace velmox::mcp {

using json::Object;
using json::Value;
namespace fs = std::filesystem;

static Result<std::string> read_input(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // Tests the input stream, which a failed open marks. An empty file gives an empty string,
    // since inserting no characters marks only the output stream as failed.
    if (!file)
        return fail(Error { fmt::format("could not read {}", path.string()), { std::strerror(errno) } });
    return std::move(bytes).str();
}

// Whether the output names the input, also through links or "." and "..".
static Result<bool> same_file(fs::path const& input, fs::path const& output)
{
    std::error_code error;
    struct stat output_status { };
    auto const output_exists = ::stat(output.c_str(), &output_status) == 0;
    if (output_exists) {
        struct stat input_status { };
        if (::stat(input.c_str(), &input_status) != 0)
            return fail(std::strerror(errno));
        // stat follows links, so equal device and inode numbers catch symbolic links and also hard
        // links, whose paths have nothing in common.
        if (input_status.st_dev == output_status.st_dev && input_status.st_ino == output_status.st_ino)
            return true;
    }
    fs::path resolved = output;
    if (output_exists) {
        resolved = fs::canonical(output, error);
        if (error)
            return fail(fmt::format("could not resolve {}", output.string()));
    } else if (auto const name = output.filename(); !name.empty() && name != "." && name != "..") {
        // A file that does not exist yet cannot be canonicalised, so its folder is and the name is
        // put back: if /tmp/link leads to /data, /tmp/link/a.png becomes /data/a.png. If the
        // folder does not resolve either, the path is compared as given.
        if (auto const parent = fs::canonical(output.parent_path(), error); !error)
            resolved = parent / name;
    }
    return input == resolved || input.lexically_normal() == resolved.lexically_normal();
}

// Hands the library a copy, never the user's own file. The scratch directory lasts until
// add_to_gallery has finished, and the path returned is the gallery's.
static Result<fs::path> stage_recording(fs::path const& input)
{
    auto const scratch = TRY(ScratchDir::create());
    auto extension = input.extension().string();
    // The extension keeps its letter case: clip.MOV is staged as import.MOV.
    auto const staged = scratch.path() / fmt::format("import.{}", extension.empty() ? std::string("mp4") : extension.substr(1));
    std::error_code error;
    fs::copy_file(input, staged, error);
    if (error)
        return fail(Error { fmt::format("could not stage {}", input.string()), { error.message() } });
    return add_to_gallery(staged);
}

static Result<fs::path> stage_still(std::string const& bytes)
{
    auto library = TRY(delivery::open_library());
    auto const [width, height] = TRY(png_size(bytes, "annotation PNG is invalid"));
    auto const png = std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
    auto const entry = TRY(library.add_with_provenance(png, width, height, {}, std::nullopt, velmox_core::filename::OffsetDateTime::now_local()));
    // The lambda gives TRY a scope of its own, so a thumbnail that cannot be made or stored is
    // only logged: the image is already in the library by then.
    auto const stored = [&]() -> Result<> {
        auto const thumbnail = TRY(velmox_core::thumbnail::generate_still_bytes(png, 480));
        TRY(library.store_thumbnail(entry.id, thumbnail.png, thumbnail.width, thumbnail.height));
        return {};
    }();
    if (!stored)
        log::warn("velmox::mcp", "could not cache thumbnail for {}: {}", entry.id, stored.error().full());
    return library.dir / entry.file;
}

Result<Value> annotate_media(Object const& arguments)
{
    auto const text = TRY(string_arg(arguments, "input_path"));
    if (!text)
        return fail("annotate_media requires input_path");
    auto const absolute = TRY(absolute_path(*text));
    std::error_code error;
    if (!fs::is_regular_file(absolute, error))
        return fail(fmt::format("input media does not exist: {}", absolute.string()));
    // Follows links, so the extension read below is that of the file itself and not of a link to
    // it.
    auto const input = fs::canonical(absolute, error);
    if (error)
        return fail(Error { fmt::format("could not resolve {}", absolute.string()), { error.message() } });

    auto const name = input.filename().native();
    auto const dot = name.rfind('.');
    // A dot at the very start does not begin an extension: shot.png gives "png", but a file named
    // just .png gives none and is refused.
    auto extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    if (extension.empty() || !path_text(extension))
        return fail("input media needs a supported filename extension");
    for (auto& c : extension)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (extension != "png" && extension != "mp4" && extension != "mov")
        return fail("annotate_media accepts PNG, MP4, or MOV input");
    auto const recording = extension != "png";
    // A MOV input also produces an MP4, so its output_path has to end in .mp4.
    auto const output_extension = recording ? "mp4" : "png";

    auto const output = TRY(output_path_arg(arguments, output_extension));
    TRY(check_output_extension(output, output_extension));
    if (TRY(same_file(input, output)))
        return fail("output_path must differ from input_path so the original stays immutable");
    auto const annotations = TRY(parse_annotations(arguments));

    if (recording) {
        auto const staged = TRY(stage_recording(input));
        // Has to outlive render_media, which writes its overlay images here for the export to
        // read.
        auto const scratch = TRY(ScratchDir::create());
        TRY(render_media(staged, output, annotations, scratch));
        return video_result(output, "Annotated recording", annotations.size());
    }
    auto const bytes = TRY(read_input(input));
    auto const staged = TRY(stage_still(bytes));
    auto const staged_bytes = TRY(read_input(staged));
    // Measured on the gallery's file, the same one render_annotations draws on.
    auto const [width, height] = TRY(png_size(staged_bytes, "annotation PNG is invalid"));
    auto const engine = TRY(recording::media_engine());
    TRY(velmox_core::video::render_annotations(engine, staged, output, width, height, annotations));
    return image_result(output, "Annotated image", annotations.size());
}

}
