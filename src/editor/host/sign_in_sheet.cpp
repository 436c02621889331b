#include "editor/host/module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmox_editor::host {

static constexpr int sheet_width = 760;
static constexpr int sheet_height = 720;

namespace {

// The cloud sign-in pages in a window of their own over the editor. The view keeps no
// cookies or storage beyond its own life, so a sign-in leaves nothing behind, and no page
// can open a second window: what asks for one is loaded in the sheet itself.
class SignInSheet final : public session::SignInSheetPort {
public:
    SignInSheet(GtkWidget* parent, std::string const& url, bool inspectable)
    {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        auto* window = GTK_WINDOW(m_window);
        gtk_window_set_title(window, "Sign in to Velmox");
        gtk_window_set_default_size(window, sheet_width, sheet_height);
        gtk_window_set_transient_for(window, GTK_WINDOW(parent));
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
        g_signal_connect(m_window, "delete-event", G_CALLBACK(delete_requested), nullptr);

        // A floating reference that the window takes over when the view is added.
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-ephemeral", TRUE, nullptr));
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_view), inspectable);
        g_signal_connect(m_view, "create", G_CALLBACK(create_requested), nullptr);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        webkit_web_view_load_uri(m_view, url.c_str());
        gtk_widget_show_all(m_window);
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
    }

    ~SignInSheet() override { gtk_widget_destroy(m_window); }
    SignInSheet(SignInSheet const&) = delete;
    SignInSheet& operator=(SignInSheet const&) = delete;

    bool is_visible() const override { return gtk_widget_get_visible(m_window); }

private:
    static GtkWidget* create_requested(WebKitWebView* view, WebKitNavigationAction* action, gpointer)
    {
        webkit_web_view_load_request(view, webkit_navigation_action_get_request(action));
        return nullptr;
    }

    // Closing only hides the sheet: the session sees it gone and cancels the sign-in.
    static gboolean delete_requested(GtkWidget* window, GdkEvent*, gpointer)
    {
        gtk_widget_hide(window);
        return TRUE;
    }

    GtkWidget* m_window = nullptr;   // ours; gtk_widget_destroy on drop
    WebKitWebView* m_view = nullptr; // belongs to m_window
};

}

velmox::Result<std::unique_ptr<session::SignInSheetPort>> present_sign_in_sheet(GtkWidget* parent, std::string const& url, bool inspectable)
{
    return std::make_unique<SignInSheet>(parent, url, inspectable);
}

}
