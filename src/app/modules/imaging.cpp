/*
 * Forwards still encoding, still thumbnails, text recognition and the scrolling review picture to
 * one module table, which the first of these calls loads. Each function returns the loading
 * failure before it touches the table when the module could not be loaded. The outcome of the
 * first attempt is kept, so later calls fail in the same way without another try. The images and
 * paths are passed on as they came.
 */
#include "app/modules/load.hpp"
#include "core/modules/imaging.hpp"
#include "core/encode/vips_still.hpp"

namespace velmox_core {

using modules::ImagingModule;
using velmox::Result;

static Result<ImagingModule const*> const& imaging()
{
    return velmox::modules::table<ImagingModule>("VelmoxImaging", "velmox_imaging_module");
}

namespace encode {

Result<std::vector<std::uint8_t>> encode_with_vips(Image const& image, StillFormat format)
{
    auto const* module = TRY(imaging());
    return module->encode_still(image, format);
}

}

namespace thumbnail {

Result<GeneratedThumbnail> generate_still_bytes(std::span<std::uint8_t const> bytes, std::uint32_t max_dimension)
{
    auto const* module = TRY(imaging());
    return module->generate_still_bytes(bytes, max_dimension);
}

Result<GeneratedThumbnail> generate_still(std::filesystem::path const& path, std::uint32_t max_dimension)
{
    auto const* module = TRY(imaging());
    return module->generate_still(path, max_dimension);
}

}

namespace ocr {

Result<std::string> recognize_text(std::filesystem::path const& path, Settings const& settings)
{
    auto const* module = TRY(imaging());
    return module->recognize_text(path, settings);
}

}

namespace capture::scrolling {

Result<Image> render_review_image(Image const& stitched, std::vector<ScrollSeam> const& seams, RowDirection direction)
{
    auto const* module = TRY(imaging());
    return module->render_review_image(stitched, seams, direction);
}

}

}
