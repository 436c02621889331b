#pragma once

#include "core/capture/scrolling/scrolling.hpp"
#include "core/encode/still.hpp"
#include "core/ocr/recognize.hpp"
#include "core/thumbnail/thumbnail.hpp"

// The entry of the VelmoxImaging module: everything of the core that needs libvips, Tesseract
// or Cairo (encoding stills in formats other than PNG, thumbnails of image files, text
// recognition, the scrolling capture's review picture). The executable reaches these
// functions only through this table.
namespace velmox_core::modules {

struct ImagingModule {
    velmox::Result<std::vector<std::uint8_t>> (*encode_still)(Image const&, encode::StillFormat);
    velmox::Result<thumbnail::GeneratedThumbnail> (*generate_still_bytes)(std::span<std::uint8_t const>, std::uint32_t);
    velmox::Result<thumbnail::GeneratedThumbnail> (*generate_still)(std::filesystem::path const&, std::uint32_t);
    velmox::Result<std::string> (*recognize_text)(std::filesystem::path const&, ocr::Settings const&);
    velmox::Result<Image> (*render_review_image)(Image const&, std::vector<capture::scrolling::ScrollSeam> const&,
        capture::scrolling::RowDirection);
};

}

extern "C" velmox_core::modules::ImagingModule const* velmox_imaging_module();
