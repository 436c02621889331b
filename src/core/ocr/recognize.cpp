#include "core/ocr/recognize.hpp"

#include "core/encode/vips.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <vips/vips.h>

namespace velmox_core::ocr {

using velmox::Error;
using velmox::fail;
using velmox::Result;

namespace {

struct SourceDeleter {
    void operator()(VipsSource* source) const { g_object_unref(source); }
};

struct Grey {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// The image as 8-bit grey on white, upright by its EXIF orientation. The file is opened
// as a plain file (a name is never read as loader options) through the loaders allowed
// for untrusted input.
Result<Grey> load(std::filesystem::path const& path)
{
    TRY(vips::ensure_started());
    std::unique_ptr<VipsSource, SourceDeleter> source(vips_source_new_from_file(path.c_str()));
    if (!source)
        return fail(vips::take_error());
    VipsImage* raw = vips_image_new_from_source(source.get(), "", nullptr);
    if (!raw)
        return fail(vips::take_error());
    vips::ImagePtr image(raw);
    TRY(vips::check_pixel_limit(image.get()));
    if (vips_autorot(image.get(), &raw, nullptr) != 0)
        return fail(vips::take_error());
    image.reset(raw);
    if (vips_image_hasalpha(image.get())) {
        double white[] = { 255 };
        VipsArrayDouble* background = vips_array_double_new(white, 1);
        auto const flattened = vips_flatten(image.get(), &raw, "background", background, nullptr);
        vips_area_unref(VIPS_AREA(background));
        if (flattened != 0)
            return fail(vips::take_error());
        image.reset(raw);
    }
    if (vips_colourspace(image.get(), &raw, VIPS_INTERPRETATION_B_W, nullptr) != 0)
        return fail(vips::take_error());
    image.reset(raw);
    if (vips_cast_uchar(image.get(), &raw, nullptr) != 0)
        return fail(vips::take_error());
    image.reset(raw);
    if (vips_image_get_bands(image.get()) > 1) {
        if (vips_extract_band(image.get(), &raw, 0, nullptr) != 0)
            return fail(vips::take_error());
        image.reset(raw);
    }
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory)
        return fail(vips::take_error());
    Grey grey;
    grey.width = vips_image_get_width(image.get());
    grey.height = vips_image_get_height(image.get());
    auto const* bytes = static_cast<std::uint8_t const*>(memory);
    grey.pixels.assign(bytes, bytes + size);
    g_free(memory);
    return grey;
}

// A language name becomes part of a data file's path inside Tesseract.
bool valid_language(std::string const& language)
{
    return !language.empty() && std::ranges::all_of(language, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
    });
}

std::string trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\n\r\f\v";
    auto const first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// Tesseract runs parts of its network in OpenMP teams whose threads spin between lines;
// next to other work they make recognition many times slower than running serially.
// libgomp keeps the setting per thread, and every recognition run has a thread of its own,
// so it is made once on each thread that recognises.
void run_tesseract_serially()
{
    thread_local bool const done = [] {
        omp_set_max_active_levels(0);
        return true;
    }();
    (void)done;
}

Result<std::string> recognize(std::filesystem::path const& path, Settings const& settings)
{
    if (!valid_language(settings.language))
        return fail(fmt::format("unsupported recognition language \"{}\"", settings.language));
    auto const grey = TRY(load(path));

    run_tesseract_serially();
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, settings.language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return fail(fmt::format("could not load the recognition data for \"{}\"", settings.language));
    // Tesseract writes its diagnostics to standard error unless told otherwise.
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(grey.pixels.data(), grey.width, grey.height, 1, grey.width);
    // Screens have no resolution in their files; this is a typical one.
    api.SetSourceResolution(96);
    if (api.Recognize(nullptr) != 0)
        return fail("recognition failed");

    std::string text;
    std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
    if (!lines || lines->Empty(tesseract::RIL_TEXTLINE))
        return text;
    do {
        std::unique_ptr<char[]> line(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!line)
            continue;
        auto const kept = trimmed(line.get());
        if (kept.empty())
            continue;
        if (!text.empty())
            text += '\n';
        text += kept;
    } while (lines->Next(tesseract::RIL_TEXTLINE));
    return text;
}

}

Result<std::string> recognize_text(std::filesystem::path const& path, Settings const& settings)
{
    auto text = recognize(path, settings);
    if (!text)
        return fail(fmt::format("could not recognize text in {}", path.string()), std::move(text).error());
    return text;
}

}
