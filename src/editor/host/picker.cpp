/*
 * Borrows GTK's emoji chooser for a web page by way of an invisible entry laid over the view. open
 * moves the entry to the page's rectangle, focuses it and asks it for the chooser; the chosen
 * emoji arrives as inserted text, which is intercepted and passed to the callback. Escape and the
 * chooser's closing both end in leave, which hides the entry and reports a Command.
 */
#include "editor/host/picker.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace velmox_editor::host {

// Emoji sequences may carry it where a picture stood; alone it means nothing to the page.
static constexpr std::string_view object_replacement = "\xEF\xBF\xBC";

Picker::Picker(GtkOverlay* overlay, WebKitWebView* view, std::function<void(session::Picked)> on_picked)
    : m_view(view)
    , m_entry(gtk_entry_new())
    , m_on_picked(std::move(on_picked))
{
    gtk_widget_set_name(m_entry, "velmox-picker");
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 0);
    gtk_entry_set_has_frame(GTK_ENTRY(m_entry), FALSE);
    auto* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "entry { min-width: 1px; min-height: 1px; padding: 0; margin: 0; border: 0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_entry), GTK_STYLE_PROVIDER(css),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_set_size_request(m_entry, 1, 1);
    gtk_widget_set_opacity(m_entry, 0);
    gtk_widget_set_halign(m_entry, GTK_ALIGN_START);
    gtk_widget_set_valign(m_entry, GTK_ALIGN_START);
    // Keeps a gtk_widget_show_all on the window from revealing the entry; open shows it by itself.
    gtk_widget_set_no_show_all(m_entry, TRUE);
    gtk_overlay_add_overlay(overlay, m_entry);
    // Clicks pass through to the page wherever the entry lies.
    gtk_overlay_set_overlay_pass_through(overlay, m_entry, TRUE);
    g_signal_connect(m_entry, "insert-text", G_CALLBACK(text_inserted), this);
    g_signal_connect(m_entry, "key-press-event", G_CALLBACK(key_pressed), this);
}

Picker::~Picker()
{
    // The handlers carry a bare pointer to this picker, so they must be gone before it is. The
    // entry has to be alive here, so destroy the picker before the overlay.
    if (m_chooser)
        g_signal_handlers_disconnect_by_data(m_chooser, this);
    g_signal_handlers_disconnect_by_data(m_entry, this);
}

bool Picker::open(std::uint64_t index, double x, double y, double width, double height)
{
    auto* window = gtk_widget_get_toplevel(m_entry);
    if (!gtk_widget_get_visible(window))
        return false;
    m_index = index;
    double const zoom = webkit_web_view_get_zoom_level(m_view);
    // Page pixels to widget pixels: at zoom 1.5, 10.3 becomes 15.45 and then 15. Negative values
    // and non-finite ones become 0, since a margin cannot be negative.
    auto const scaled = [zoom](double value) { return std::isfinite(value) ? int(std::lround(std::max(0.0, value * zoom))) : 0; };
    gtk_widget_set_margin_start(m_entry, scaled(x));
    gtk_widget_set_margin_top(m_entry, scaled(y));
    // A hidden widget cannot take the focus, so showing comes first.
    gtk_widget_show(m_entry);
    gtk_widget_grab_focus(m_entry);
    if (!gtk_widget_has_focus(m_entry)) {
        gtk_widget_hide(m_entry);
        return false;
    }
    g_signal_emit_by_name(m_entry, "insert-emoji");
    // GTK makes the chooser on the first request and keeps it with the entry.
    auto* chooser = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(m_entry), "gtk-emoji-chooser"));
    // Connects once per chooser; connecting on each open would call leave several times for one
    // closing.
    if (chooser && chooser != m_chooser) {
        m_chooser = chooser;
        g_signal_connect(m_chooser, "closed", G_CALLBACK(chooser_closed), this);
    }
    if (m_chooser) {
        // The rectangle is relative to the entry, whose margins already hold x and y, hence the
        // origin 0, 0.
        GdkRectangle const rectangle { 0, 0, std::max(1, scaled(width)), std::max(1, scaled(height)) };
        gtk_popover_set_pointing_to(GTK_POPOVER(m_chooser), &rectangle);
    }
    return true;
}

void Picker::text_inserted(GtkEditable* editable, gchar* text, gint length, gint*, gpointer data)
{
    auto* picker = static_cast<Picker*>(data);
    std::string inserted(text, length < 0 ? std::strlen(text) : std::size_t(length));
    for (auto at = inserted.find(object_replacement); at != std::string::npos; at = inserted.find(object_replacement, at))
        inserted.erase(at, object_replacement.size());
    // The entry stays empty: each insertion is one result.
    g_signal_stop_emission_by_name(editable, "insert-text");
    if (inserted.empty() || !picker->m_on_picked)
        return;
    picker->m_on_picked({ session::Picked::Emoji { std::move(inserted), picker->m_index } });
}

gboolean Picker::key_pressed(GtkWidget*, GdkEventKey* event, gpointer data)
{
    if (event->keyval != GDK_KEY_Escape)
        return FALSE;
    static_cast<Picker*>(data)->leave();
    return TRUE;
}

void Picker::chooser_closed(GtkPopover*, gpointer data)
{
    static_cast<Picker*>(data)->leave();
}

void Picker::leave()
{
    if (!gtk_widget_get_visible(m_entry))
        return;
    // Hidden before the callback, so that Escape followed by the chooser's "closed" reports one
    // Command.
    gtk_widget_hide(m_entry);
    if (m_on_picked)
        m_on_picked({ session::Picked::Command {} });
}

}
