#include "editor/session/bootstrap/font_families.hpp"

#include <pango/pangocairo.h>

// Pango maps fontconfig, freetype and harfbuzz, which only an editor needs, so the listing
// ships in the host module.
namespace velmox_editor::session::bootstrap {

std::vector<std::string> installed_font_families()
{
    // The default font map is Pango's own (transfer none) and lives as long as the thread.
    auto* map = pango_cairo_font_map_get_default();
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        names.emplace_back(pango_font_family_get_name(families[i]));
    // The array is ours; the families in it belong to the map.
    g_free(families);
    return sorted_font_families(std::move(names));
}

}
