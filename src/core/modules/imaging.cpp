/*
 * Gathers the module's functions in one constant table and returns its address under an unmangled
 * C name, which a lookup by symbol name can find.
 */
#include "core/modules/imaging.hpp"

#include "core/encode/vips_still.hpp"

namespace velmox_core::modules {

static ImagingModule const table {
    .encode_still = &encode::encode_with_vips,
    .generate_still_bytes = &thumbnail::generate_still_bytes,
    .generate_still = &thumbnail::generate_still,
    .recognize_text = &ocr::recognize_text,
    .render_review_image = &capture::scrolling::render_review_image,
};

}

extern "C" velmox_core::modules::ImagingModule const* velmox_imaging_module()
{
    return &velmox_core::modules::table;
}
