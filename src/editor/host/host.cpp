#include "editor/host/module.hpp"

#include "editor/host/folder_chooser.hpp"
#include "editor/host/menu_bar.hpp"
#include "editor/host/picker.hpp"

#include "platform/log.hpp"
#include "platform/main_loop.hpp"
#include "platform/own_variables.hpp"
#include "platform/spawn_file_actions.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace velmox_editor::host {

using session::Frame;
using session::HostPorts;
using session::HostSetup;
using velmox::fail;
using velmox::Result;

static constexpr char const* log_target = "velmox_editor::window";
static constexpr int view_width = 1180;
static constexpr int view_height = 820;
static constexpr double background_level = 24.0 / 255.0;
static constexpr int off_screen_margin = 256;
// The page's own message that its first frame is painted; not part of the page's commands.
static constexpr char const* first_frame_handler = "velmoxFirstFrame";
// How long a shown window waits off the screen for the page's first frame with its capture;
// and, when the page has not even painted its layout by then, for that.
static constexpr std::chrono::milliseconds first_frame_limit { 5000 };
static constexpr std::chrono::milliseconds layout_limit { 20000 };
// Captures' pictures as the page reads them: the bytes of the file, never a copy in a script.
static constexpr char const* picture_scheme = "velmox-picture";

class Host;

// The hosts alive in this process, for the picture requests of their views. Main thread.
static std::vector<Host*>& live_hosts()
{
    static std::vector<Host*> hosts;
    return hosts;
}

// The address without its query and fragment: the page stays itself when those change.
static std::string_view document_of(std::string_view uri)
{
    return uri.substr(0, uri.find_first_of("?#"));
}

// A button press the page may turn into a window drag while the button is still down.
struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

// The window with its web view. The window owns the view (a container owns its child);
// the ports share this object and the last one to go destroys the window.
class Host {
public:
    explicit Host(HostSetup setup)
        : m_setup(std::move(setup))
    {
    }
    ~Host();
    Host(Host const&) = delete;
    Host& operator=(Host const&) = delete;

    velmox::Result<> build();

    GtkWidget* window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    // Shown as the session sees it: asked to show and not hidden since, even while the window
    // still waits off the screen for the page's first frame.
    bool shown() const { return m_shown && gtk_widget_get_visible(m_window); }
    void show();
    void hide();
    // Answers a view's request for a capture's picture.
    static void serve_picture(WebKitURISchemeRequest* request, gpointer);
    std::optional<Press> const& press() const { return m_press; }
    Picker& picker() { return *m_picker; }

private:
    static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer host);
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer host);
    static GtkWidget* create_requested(WebKitWebView*, WebKitNavigationAction* action, gpointer);
    static gboolean button_pressed(GtkWidget*, GdkEventButton* event, gpointer host);
    static gboolean button_released(GtkWidget*, GdkEventButton* event, gpointer host);
    static gboolean configured(GtkWidget*, GdkEventConfigure*, gpointer host);
    static gboolean delete_requested(GtkWidget* window, GdkEvent*, gpointer host);
    static void first_frame(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer host);
    static gboolean first_frame_overdue(gpointer host);
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer host);

    bool allows_document(std::string_view uri) const;
    void place_window();
    void load_page(std::string document);
    void stage();
    void leave_stage();

    HostSetup m_setup;
    WebKitUserContentManager* m_content = nullptr; // our reference
    GtkWidget* m_window = nullptr;                // ours; gtk_widget_destroy on drop
    WebKitWebView* m_view = nullptr;              // belongs to m_window
    std::optional<Press> m_press;
    // Mapped off the screen, so that the page loads and paints as it would on it; brought to
    // its place once the page has painted its first frame.
    bool m_staged = false;
    bool m_layout_painted = false;
    bool m_painted = false; // the frame to show first, or the window waited long enough
    bool m_overdue_passed = false;
    bool m_shown = false;
    guint m_overdue = 0; // the source that presents a window whose page never says it painted
    std::optional<std::pair<int, int>> m_home; // the restored position; centred when none
    std::unique_ptr<MenuBar> m_menu_bar;
    std::unique_ptr<Picker> m_picker;
};

Host::~Host()
{
    std::erase(live_hosts(), this);
    if (m_overdue)
        g_source_remove(m_overdue);
    m_menu_bar.reset();
    m_picker.reset();
    if (m_content) {
        g_signal_handlers_disconnect_by_data(m_content, this);
        webkit_user_content_manager_unregister_script_message_handler(m_content, "velmox");
        webkit_user_content_manager_unregister_script_message_handler(m_content, first_frame_handler);
        g_object_unref(m_content);
    }
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

bool Host::allows_document(std::string_view uri) const
{
    return document_of(uri) == document_of(m_setup.page_uri);
}

void Host::script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* host = static_cast<Host*>(data);
    // Only the editor page may command the host, never a page it was led to.
    char const* current = webkit_web_view_get_uri(host->m_view);
    if (!current || !host->allows_document(current))
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    std::string body = text ? text : "";
    g_free(text);
    host->m_setup.on_script_message(body);
}

// How this process's web views and toolkit draw, set before the toolkit starts and before the
// first view starts its web process, which inherits them; a user's own choice stays.
// - The page is flat panels and 2D canvases, which the processor paints in a few milliseconds a
//   frame. WebKit's GPU painter first compiles its shaders, which took the page's first frame
//   400 ms on a software GL renderer, all of it before the user sees the editor.
// - Nothing here then draws with OpenGL: the window holds no GL widget and the view's frames
//   come in shared memory. Yet the toolkit probes GLX for its visuals as it opens the display,
//   and WebKit's DMA-BUF renderer checks its EGL display as the web context starts, each
//   setting up the GL driver (Mesa's, with LLVM): the toolkit's start took 110-160 ms here
//   instead of some 25, and the web context's 70-100 ms instead of 10-15, all of it before
//   the page starts loading.
static constexpr std::pair<char const*, char const*> drawing_variables[] = {
    { "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1" },
    { "GDK_GL", "disable" },
    { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
};

// Each later call finds them set and leaves them.
static void set_drawing_variables()
{
    for (auto const& [name, value] : drawing_variables)
        velmox::platform::set_own_variable(name, value);
}

static void ignore_child(GPid pid, gint, gpointer)
{
    g_spawn_close_pid(pid);
}

// The page's shared-page and help links open in the user's browser; the address is the
// one argument, never seen by a shell.
static void open_in_browser(std::string const& uri)
{
    velmox::platform::SpawnFileActions actions;
    for (int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = uri;
    char* argv[] = { program.data(), argument.data(), nullptr };
    // The browser draws as it always does, not as this process set its own views to draw.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (velmox::platform::passed_to_children(*entry))
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    pid_t pid = -1;
    if (int const error = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environment.data()); error != 0) {
        velmox::log::warn(log_target, "could not open {}: {}", uri, g_strerror(error));
        return;
    }
    g_child_watch_add(pid, ignore_child, nullptr);
}

// A new window's address opens in the user's browser when it is a web page's.
static void open_new_window(std::string_view target)
{
    if (target.starts_with("https://"))
        open_in_browser(std::string(target));
    else
        velmox::log::debug(log_target, "refused editor navigation to {}", target);
}

gboolean Host::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* host = static_cast<Host*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view const target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && host->allows_document(target))
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        open_new_window(target);
    else
        velmox::log::debug(log_target, "refused editor navigation to {}", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A script's new window (the gallery's "Open shared page") is asked for here rather than
// decided as a link's is; it opens as a link would, and the view never makes a second view.
GtkWidget* Host::create_requested(WebKitWebView*, WebKitNavigationAction* action, gpointer)
{
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    open_new_window(uri ? uri : "");
    return nullptr;
}

gboolean Host::button_pressed(GtkWidget*, GdkEventButton* event, gpointer data)
{
    if (event->type == GDK_BUTTON_PRESS)
        static_cast<Host*>(data)->m_press = Press { event->button, event->x_root, event->y_root, event->time };
    return FALSE;
}

gboolean Host::button_released(GtkWidget*, GdkEventButton*, gpointer data)
{
    static_cast<Host*>(data)->m_press.reset();
    return FALSE;
}

gboolean Host::configured(GtkWidget* window, GdkEventConfigure*, gpointer data)
{
    auto* host = static_cast<Host*>(data);
    if (!gtk_widget_get_visible(window) || host->m_staged)
        return FALSE;
    Frame frame;
    gtk_window_get_position(GTK_WINDOW(window), &frame.x, &frame.y);
    gtk_window_get_size(GTK_WINDOW(window), &frame.width, &frame.height);
    host->m_setup.on_frame_changed(frame);
    return FALSE;
}

gboolean Host::delete_requested(GtkWidget*, GdkEvent*, gpointer data)
{
    // The session decides what a closed window means; the window itself stays.
    static_cast<Host*>(data)->hide();
    return TRUE;
}

// The page draws its own tooltips, which never take a click and close as the pointer leaves. The
// view's native ones, made from the buttons' titles, stay over the page and swallow the click
// meant for the control under them.
static gboolean no_native_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer)
{
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

static bool on_a_monitor(GdkDisplay* display, Frame const& frame)
{
    GdkRectangle const wanted { frame.x, frame.y, frame.width, frame.height };
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
        if (gdk_rectangle_intersect(&wanted, &geometry, nullptr))
            return true;
    }
    return false;
}

void Host::place_window()
{
    auto* window = GTK_WINDOW(m_window);
    // The page keeps its own size below the menu bar.
    int bar_height = 0;
    if (m_menu_bar)
        gtk_widget_get_preferred_height(m_menu_bar->widget(), nullptr, &bar_height);
    auto const& saved = m_setup.saved_frame;
    if (saved && on_a_monitor(gtk_widget_get_display(m_window), *saved)) {
        gtk_window_set_default_size(window, saved->width, saved->height);
        m_home = std::pair { saved->x, saved->y };
        return;
    }
    gtk_window_set_default_size(window, view_width, view_height + bar_height);
}

// Centred in the work area of the monitor under the pointer, as the toolkit centres a window
// it maps.
static std::pair<int, int> centred(GtkWindow* window)
{
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    GdkRectangle area { 0, 0, 0, 0 };
    if (monitor)
        gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return { area.x + std::max(0, area.width - width) / 2, area.y + std::max(0, area.height - height) / 2 };
}

// WebKit paints only a view it can see, and a view mapped for the first time shows an empty
// frame until the page has drawn into it. So the window is first mapped where no monitor shows
// it, past the window manager (which would bring it on the screen), and the page loads and
// draws there; it is mapped again in its place once the page has painted, and its first frame
// on the screen is then the page's.
void Host::stage()
{
    auto* window = GTK_WINDOW(m_window);
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    gtk_widget_realize(m_window);
    gdk_window_set_override_redirect(gtk_widget_get_window(m_window), TRUE);
    // Coordinates left of and above the root window are on no monitor.
    gtk_window_move(window, -width - off_screen_margin, -height - off_screen_margin);
    m_staged = true;
    gtk_widget_show(m_window);
}

void Host::leave_stage()
{
    if (!m_staged)
        return;
    m_staged = false;
    m_painted = true;
    if (m_overdue) {
        g_source_remove(m_overdue);
        m_overdue = 0;
    }
    auto* window = GTK_WINDOW(m_window);
    gtk_widget_hide(m_window);
    gdk_window_set_override_redirect(gtk_widget_get_window(m_window), FALSE);
    auto const [x, y] = m_home ? *m_home : centred(window);
    gtk_window_move(window, x, y);
}

void Host::show()
{
    m_shown = true;
    // A staged window waits for the page's first frame, so that its first frame on the
    // screen is that one; a page that never says so gets its window a little later anyway.
    if (m_staged && !m_painted) {
        if (!m_overdue)
            m_overdue = g_timeout_add(guint(first_frame_limit.count()), first_frame_overdue, this);
        return;
    }
    leave_stage();
    gtk_widget_show(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}

void Host::hide()
{
    m_shown = false;
    leave_stage();
    gtk_widget_hide(m_window);
}

void Host::first_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* host = static_cast<Host*>(data);
    char const* current = webkit_web_view_get_uri(host->m_view);
    if (!current || !host->allows_document(current) || host->m_painted)
        return;
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string_view const what = text ? text : "";
    if (!std::exchange(host->m_layout_painted, true))
        velmox::log::debug("velmox::startup", "page painted its layout");
    if (what == "shown") {
        host->m_painted = true;
        velmox::log::debug("velmox::startup", "page painted its first frame");
    }
    g_free(text);
    // A capture that takes long to arrive is not worth a hidden window once the layout is there.
    if (host->m_overdue_passed)
        host->m_painted = true;
    if (host->m_shown && host->m_painted)
        host->show();
}

gboolean Host::first_frame_overdue(gpointer data)
{
    auto* host = static_cast<Host*>(data);
    host->m_overdue = 0;
    if (!std::exchange(host->m_overdue_passed, true) && !host->m_layout_painted) {
        host->m_overdue = g_timeout_add(guint((layout_limit - first_frame_limit).count()), first_frame_overdue, host);
        return G_SOURCE_REMOVE;
    }
    velmox::log::debug(log_target, "the page did not say it painted; showing the editor window");
    host->m_painted = true;
    host->show();
    return G_SOURCE_REMOVE;
}

void Host::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        velmox::log::debug("velmox::startup", "page load committed");
}

static void refuse_picture(WebKitURISchemeRequest* request, std::string const& why)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void Host::serve_picture(WebKitURISchemeRequest* request, gpointer)
{
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    auto const& hosts = live_hosts();
    auto const found = std::ranges::find_if(hosts, [view](Host const* host) { return host->m_view == view; });
    // Only the editor page reads captures, never a page its view was led to.
    char const* current = webkit_web_view_get_uri(view);
    if (found == hosts.end() || !(*found)->m_setup.picture_file || !current || !(*found)->allows_document(current))
        return refuse_picture(request, "no capture pictures here");
    char const* path = webkit_uri_scheme_request_get_path(request);
    char* id = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
    auto const file = (*found)->m_setup.picture_file(id ? id : "");
    g_free(id);
    if (!file)
        return refuse_picture(request, file.error().full());
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file->c_str(), &bytes, &size, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* content = g_bytes_new_take(bytes, size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(content);
    g_bytes_unref(content);
    auto* response = webkit_uri_scheme_response_new(stream, gint64(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, "image/png");
    // The page lives in a file, so every picture comes from another origin; it may draw them
    // on canvases it exports all the same.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Once per process, on the web context all editor views share: its cache model and the
// picture scheme.
static void prepare_web_context()
{
    static bool const registered = [] {
        auto* context = webkit_web_context_get_default();
        // One page that stays open: no pages kept for going back, and resources nothing
        // shows any more are dropped from memory rather than kept for a next visit.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(context, picture_scheme, Host::serve_picture, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), picture_scheme);
        return true;
    }();
    (void)registered;
}

velmox::Result<> Host::build()
{
    prepare_web_context();
    live_hosts().push_back(this);
    m_content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no early message is lost.
    g_signal_connect(m_content, "script-message-received::velmox", G_CALLBACK(script_message), this);
    webkit_user_content_manager_register_script_message_handler(m_content, "velmox");
    g_signal_connect(m_content, "script-message-received::velmoxFirstFrame", G_CALLBACK(first_frame), this);
    webkit_user_content_manager_register_script_message_handler(m_content, first_frame_handler);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), "Velmox");
    auto* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(24, 24, 24); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(css),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(m_content));
    GdkRGBA const background { background_level, background_level, background_level, 1.0 };
    webkit_web_view_set_background_color(m_view, &background);
    auto* settings = webkit_web_view_get_settings(m_view);
    // The page reads captures beside it by their paths, but never files through scripts.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, m_setup.development);
    // The editor's canvases are drawn by the processor: its layers are read back for hit
    // testing and for every export, and accelerated ones each hold a GPU surface besides,
    // some 50 MiB more for a full-screen capture where the GPU is a software renderer.
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    // Nor does the page need compositing layers: the processor paints it whole into one buffer,
    // as it would paint each layer, and the web process keeps no GL texture per layer nor the
    // software GL renderer's work for them (some 30 MiB for the open editor).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(create_requested), nullptr);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(load_changed), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(button_pressed), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(button_released), this);
    g_signal_connect(m_view, "query-tooltip", G_CALLBACK(no_native_tooltip), nullptr);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(configured), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(delete_requested), this);
    gtk_widget_set_size_request(GTK_WIDGET(m_view), 1, 1);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (m_setup.shortcuts) {
        m_menu_bar = std::make_unique<MenuBar>(GTK_WINDOW(m_window), m_view, m_setup.shortcuts, m_setup.on_menu_command);
        gtk_box_pack_start(GTK_BOX(box), m_menu_bar->widget(), FALSE, FALSE, 0);
    }
    auto* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_view));
    m_picker = std::make_unique<Picker>(GTK_OVERLAY(overlay), m_view, m_setup.on_picked);
    gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), box);
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_show(overlay);
    gtk_widget_show(box);
    place_window();
    // Brought on the screen only once the session has claimed the visible editor.
    if (m_setup.first_frame_from_page) {
        stage();
    } else {
        if (m_home)
            gtk_window_move(GTK_WINDOW(m_window), m_home->first, m_home->second);
        else
            gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
        gtk_widget_realize(m_window);
    }
    velmox::log::debug("velmox::startup", "window and web view made");
    // Asked for only now: the session builds it while the toolkit and the view above are set up.
    auto start = m_setup.page_start ? TRY(m_setup.page_start()) : session::PageStart {};
    if (!start.start_script.empty()) {
        auto* script = webkit_user_script_new(start.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, script);
        webkit_user_script_unref(script);
    }
    load_page(std::move(start.document));
    return {};
}

// The built page holds its whole script inline, and WebKit parses a large inline script in
// time that grows with the square of the pieces a file load delivers it in (a 1 MB script
// took half a second). Handed over in one piece, under the file's own address, it parses in
// a fraction of that; the session may hand over the text itself, else it is read here, and a
// page that cannot be read so is loaded from its address.
void Host::load_page(std::string document)
{
    GBytes* page = nullptr;
    if (!document.empty()) {
        auto* text = new std::string(std::move(document));
        page = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    } else {
        gchar* path = g_filename_from_uri(m_setup.page_uri.c_str(), nullptr, nullptr);
        gchar* contents = nullptr;
        gsize size = 0;
        if (path && g_file_get_contents(path, &contents, &size, nullptr))
            page = g_bytes_new_take(contents, size);
        g_free(path);
    }
    if (!page) {
        webkit_web_view_load_uri(m_view, m_setup.page_uri.c_str());
        return;
    }
    webkit_web_view_load_bytes(m_view, page, "text/html", "UTF-8", m_setup.page_uri.c_str());
    g_bytes_unref(page);
}

namespace {

class WebView final : public session::WebViewPort {
public:
    explicit WebView(std::shared_ptr<Host> host)
        : m_host(std::move(host))
    {
    }
    bool is_loading() const override { return webkit_web_view_is_loading(m_host->view()); }
    void evaluate_script(std::string_view script) override
    {
        webkit_web_view_evaluate_javascript(m_host->view(), script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
            nullptr, nullptr);
    }
    void focus() override { gtk_widget_grab_focus(GTK_WIDGET(m_host->view())); }
    void set_zoom(double zoom) override { webkit_web_view_set_zoom_level(m_host->view(), zoom); }
    bool open_picker(std::uint64_t index, double x, double y, double width, double height) override
    {
        return m_host->picker().open(index, x, y, width, height);
    }

private:
    std::shared_ptr<Host> m_host;
};

class Window final : public session::WindowPort {
public:
    explicit Window(std::shared_ptr<Host> host)
        : m_host(std::move(host))
    {
    }
    void show() override { m_host->show(); }
    void hide() override { m_host->hide(); }
    bool is_visible() const override { return m_host->shown(); }
    Result<> begin_drag() override
    {
        auto* window = m_host->window();
        if (!m_host->shown())
            return fail("could not start editor window drag without a key window");
        if (auto const& press = m_host->press()) {
            gtk_window_begin_move_drag(GTK_WINDOW(window), gint(press->button), gint(press->x_root), gint(press->y_root),
                press->time);
            return {};
        }
        gint x = 0;
        gint y = 0;
        auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        return {};
    }
    std::optional<std::filesystem::path> choose_directory(std::string_view title, std::string_view message) override
    {
        return choose_folder(GTK_WINDOW(m_host->window()), title, message);
    }
    Result<std::unique_ptr<session::SignInSheetPort>> present_sign_in(std::string const& url, bool inspectable) override
    {
        return present_sign_in_sheet(m_host->window(), url, inspectable);
    }

private:
    std::shared_ptr<Host> m_host;
};

}

Result<HostPorts> make_gtk_host(HostSetup setup)
{
    set_drawing_variables();
    if (!velmox::platform::initialise_toolkit_once())
        return fail("could not open the editor window: no usable X display");
    auto host = std::make_shared<Host>(std::move(setup));
    TRY(host->build());
    return HostPorts { std::make_unique<WebView>(host), std::make_unique<Window>(host) };
}

}
