#include "core/ocr/recognize.hpp"

#include "support/support.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

namespace velmox_core::ocr {
namespace {

// Black text on white drawn with Pango, one layout line per "\n", saved as PNG.
std::filesystem::path text_image(velmox::test::TempDir const& dir, std::string const& name, char const* text)
{
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 900, 240);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 28px");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_spacing(layout, 20 * PANGO_SCALE);
    pango_layout_set_text(layout, text, -1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 40, 40);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    auto const path = dir / name;
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    return path;
}

TEST(RecognizeText, LinesInReadingOrder)
{
    velmox::test::TempDir dir;
    struct Case {
        char const* name;
        char const* drawn;
        char const* recognised;
    };
    Case const cases[] = {
        { "two lines", "Quarterly report ready\nMeeting moved to Friday", "Quarterly report ready\nMeeting moved to Friday" },
        // Leading spaces and blank lines never reach the text.
        { "blank line between", "   Backup finished\n\n\nDisk usage normal", "Backup finished\nDisk usage normal" },
        { "nothing", "", "" },
    };
    for (auto const& c : cases) {
        auto const text = recognize_text(text_image(dir, std::string(c.name) + ".png", c.drawn));
        ASSERT_TRUE(text) << c.name << ": " << text.error().full();
        EXPECT_EQ(*text, c.recognised) << c.name;
    }
}

TEST(RecognizeText, Failures)
{
    velmox::test::TempDir dir;
    auto const missing = dir / "missing.png";
    auto const image = text_image(dir, "words.png", "Hello");
    struct Case {
        char const* name;
        std::filesystem::path path;
        Settings settings;
        std::string message;
    };
    Case const cases[] = {
        { "missing file", missing, {}, "could not recognize text in " + missing.string() + ": " },
        { "language without data", image, { "xxx" }, "could not recognize text in " + image.string() + ": could not load the recognition data for \"xxx\"" },
        { "language naming a path", image, { "../eng" }, "could not recognize text in " + image.string() + ": unsupported recognition language \"../eng\"" },
    };
    for (auto const& c : cases) {
        auto const text = recognize_text(c.path, c.settings);
        ASSERT_FALSE(text) << c.name;
        EXPECT_EQ(text.error().full().substr(0, c.message.size()), c.message) << c.name << ": " << text.error().full();
    }
}

}
}
