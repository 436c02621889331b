// The editor page's first paint: a GTK window with a WebKitGTK view set up as the host sets it
// up (the "velmox" handler, the document-start bootstrap of a 1,000-entry library, the page
// loaded from a temporary library root) that answers `doc` and `image` with a 1920 × 1080 PNG,
// timed from creating the window until the canvas shows the picture. The floor is the same
// view loading a minimal page that asks for the same picture and draws it. Median of 10 each,
// in turns. Target: under 500 ms.
#include "support.hpp"

#include "core/encode/png.hpp"
#include "core/json/base64.hpp"
#include "editor/bridge/event_script.hpp"
#include "editor/session/bootstrap/page.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/core.h>
#include <gtk/gtk.h>
#include <optional>
#include <regex>
#include <webkit2/webkit2.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Injected for the benchmark only: says "ready" once the stage's picture layer has pixels.
constexpr char const* ready_script = R"JS((() => {
    const check = () => {
        const canvas = document.querySelector('#stage canvas');
        if (canvas && canvas.width > 1) {
            const pixel = canvas.getContext('2d').getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
            if (pixel[3] > 0) {
                window.webkit.messageHandlers.velmox.postMessage('bench:ready');
                return;
            }
        }
        requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
})();)JS";

// The class and id match the selectors of the ready script, so one check serves both pages. A new
// canvas is already wider than one pixel but transparent, so its centre pixel turns opaque only
// when the picture is drawn. The listener is added before the request is posted, so the answer
// cannot be missed. The drawing size of 1120 × 630 keeps the picture's 16:9 shape.
constexpr char const* floor_page = R"HTML(<!doctype html>
<html><body style="margin:0;background:#181818">
<div class="velmoxEditor"><div id="stage"><canvas></canvas></div></div>
<script>
document.querySelector('.velmoxEditor').addEventListener('velmox:native', (event) => {
    const envelope = event.detail;
    if (envelope.type !== 'image')
        return;
    const picture = new Image();
    picture.onload = () => {
        const canvas = document.querySelector('#stage canvas');
        canvas.width = 1120;
        canvas.height = 630;
        canvas.getContext('2d').drawImage(picture, 0, 0, 1120, 630);
    };
    picture.src = envelope.args[1];
});
window.webkit.messageHandlers.velmox.postMessage(JSON.stringify({ a: 'image', id: 'floor' }));
</script></body></html>
)HTML";

// Doubled braces come out as single ones in the JSON. Day and minute wrap to stay valid: entry 61
// gets day 1 + 61 % 28 = 6 and minute 61 % 60 = 1, so "6 Mar 09:01".
std::string library_entry(int i)
{
    return fmt::format(R"({{"id":"capture-{0}","file":"captures/capture-{0}.png","w":1920,"h":1080,"when":"{1} Mar 09:{2:02}",)"
                       R"("kind":"still","sourceApp":"Terminal","windowTitle":null,"source":null,"title":null,)"
                       R"("displayName":"Terminal {0}","tags":[],"favorite":false,"retentionProtected":false,"uploadStatus":null,)"
                       R"("shareId":null,"shareUrl":null,"shareExpiresAt":null,"sharePassphraseProtected":false,"shareRevokedAt":null,)"
                       R"("thumbnail":null}})",
        i, 1 + i % 28, i % 60);
}

// Builds the JSON text that the page's bootstrap script is made from. The filename and display
// name templates also pass through the formatter, so their doubled braces reach the page as
// {timestamp}, {ext} and {app}.
std::string bootstrap_record(int entries)
{
    std::string library;
    // The comma goes before every entry but the first, so zero entries still give a valid empty
    // array.
    for (int i = 0; i < entries; ++i)
        library += (i ? "," : "") + library_entry(i);
    return fmt::format(
        R"({{"library":[{}],"fontFamilies":["DejaVu Sans"],"startIndex":0,"gallery":false,"settings":false,)"
        R"("searchIndex":{{"indexed":{},"pending":0,"applications":["Terminal"],"tags":[]}},"onboardingCompleted":true,)"
        R"("screenRecordingGranted":true,"saveDirectory":"/tmp","screenshotDirectory":"/tmp","defaultUploadScript":"",)"
        R"("uploadScript":"","managedCloudConfigured":false,"cloudApiBaseUrl":"https://api.velmox.app","uploadBackend":"managedCloud",)"
        R"("backendChooserEnabled":false,"developmentCloudUrl":null,"updateState":{{"current":{{"version":"0.1.0","build":"bench"}},)"
        R"("available":null,"phase":"unavailable","automaticallyDownloads":false,"error":null}},)"
        R"("preferences":{{"filenameTemplate":"{{timestamp}}.{{ext}}","displayNameTemplate":"{{app}}","colorScheme":"Velmox",)"
        R"("retention":{{"maxEntries":null,"maxAgeDays":null,"maxBytes":null}},"notifications":true,"useCustomUploadScript":false,)"
        R"("includeWindowTitles":true,"captureShortcut":"⇧⌘5","recordShortcut":"⇧⌘6","galleryShortcut":"⇧⌘4",)"
        R"("editorShortcutOverrides":{{}},"shareExpirationSeconds":null,"updateChannel":"stable"}}}})",
        library, entries);
}

// The state of one opening, shared between open_once and the message callback through a raw
// pointer. It lives on open_once's stack, so the callback must be disconnected before that
// function returns.
struct Opening {
    WebKitWebView* view = nullptr;
    std::string picture_url;
    bool ready = false;
};

// Returns the id of a request for the given action, or nothing for other messages. The pattern
// needs "a" directly followed by "id" without spaces, as JSON.stringify writes an object with its
// keys in that order: {"a":"image","id":"floor"} asked for "image" gives "floor".
std::optional<std::string> requested_id(std::string const& body, std::string_view action)
{
    std::smatch match;
    static std::regex const pattern(R"re("a":"([a-z]+)","id":"([^"]*)")re");
    if (!std::regex_search(body, match, pattern) || match[1].str() != action)
        return std::nullopt;
    return match[2].str();
}

// The arguments are a comma-separated list of JSON values without brackets, as in
// "floor","data:...",null. The script is only queued here: it runs in the page later, and no
// callback reports its outcome.
void answer(Opening& opening, std::string_view name, std::string const& arguments)
{
    auto const script = velmox_editor::bridge::native_event_script(name, arguments);
    webkit_web_view_evaluate_javascript(opening.view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Plays the host for both pages. It answers document and image requests under the id they came
// with, so the page can match the reply to its request, and lets other messages pass unanswered.
void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto& opening = *static_cast<Opening*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The string is a fresh allocation, freed once copied, while the value still belongs to the
    // result and is not released here.
    char* text = jsc_value_to_string(value);
    std::string const body = text ? text : "";
    g_free(text);
    if (body == "bench:ready")
        opening.ready = true;
    else if (auto id = requested_id(body, "doc"))
        answer(opening, "document", fmt::format(R"("{}",null)", *id));
    else if (auto id = requested_id(body, "image"))
        answer(opening, "image", fmt::format(R"("{}","{}",null)", *id, opening.picture_url));
}

// Seconds from creating the window to the picture on the canvas.
double open_once(fs::path const& page, std::string const& bootstrap_script, std::string const& picture_url)
{
    // The clock starts before the content manager and view exist, so creating them is part of the
    // measured time.
    auto const started = Clock::now();
    Opening opening { .picture_url = picture_url };
    auto* content = webkit_user_content_manager_new();
    // The signal is connected before the handler name is registered, so no message can arrive
    // unheard. The part after "::" must equal the registered name.
    g_signal_connect(content, "script-message-received::velmox", G_CALLBACK(script_message), &opening);
    webkit_user_content_manager_register_script_message_handler(content, "velmox");
    // The bootstrap runs before the page's own scripts, which can then rely on its data. The ready
    // script waits for the parsed document and then looks again on each animation frame.
    for (auto const& [source, when] : { std::pair { bootstrap_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START },
             std::pair { std::string(ready_script), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END } }) {
        // The floor page passes an empty bootstrap and gets the ready script alone.
        if (source.empty())
            continue;
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The manager holds its own reference to the script, so this one is dropped.
        webkit_user_script_unref(script);
    }
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
    // The view is stored before the load begins, so the callback has a view to answer through. The
    // window owns it once added, while the content manager keeps a reference of ours that is
    // released at the end.
    opening.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(opening.view));
    gtk_widget_show_all(window);
    gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    webkit_web_view_load_uri(opening.view, uri);
    g_free(uri);
    auto const deadline = started + std::chrono::seconds(30);
    // Each iteration blocks until there is an event, which leaves the processor to the page. The
    // deadline is looked at between iterations.
    while (!opening.ready && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    // Taken before the teardown, which therefore does not count.
    auto const seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Destroying the window and draining the loop may still deliver messages, so the callback is
    // cut off from the local state first.
    g_signal_handlers_disconnect_by_data(content, &opening);
    gtk_widget_destroy(window);
    g_object_unref(content);
    // Handles what is left in the queue, so that this window's closing work does not fall into the
    // next opening's time.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // A run that hit the deadline ends the benchmark instead of adding about 30 s to the times.
    if (!opening.ready) {
        std::fprintf(stderr, "%s never drew the picture\n", page.c_str());
        std::exit(1);
    }
    return seconds;
}

// For an even count this is the upper of the two middle values, not their average: of ten times,
// the sixth smallest.
double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    velmox::test::TempDir root;
    // Unlike gtk_init, this returns false without a display instead of ending the program, so the
    // message can be printed.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_editor_first_paint needs an X display\n");
        return 1;
    }
    auto const png = velmox_core::encode::encode_png(velmox::bench::draw_ui(1920, 1080, 7));
    if (!png) {
        std::fprintf(stderr, "could not encode the picture: %s\n", png.error().message.c_str());
        return 1;
    }
    // The picture travels inside the message as a data URL, so neither page reads an image file,
    // and both decode the same bytes.
    auto const picture_url = "data:image/png;base64," + velmox_core::json::encode_base64(*png);
    auto const ours = root / "library" / "editor.html";
    auto const floor = root / "floor.html";
    fs::create_directories(ours.parent_path());
    velmox::test::write_file(ours, velmox_editor::session::bootstrap::page_text());
    velmox::test::write_file(floor, floor_page);
    // Built once, outside the timed part, so only the page's handling of the 1,000 entries is
    // measured and not the making of the text.
    auto const bootstrap = velmox_editor::session::bootstrap::bootstrap_script(bootstrap_record(1000));

    // One of each first, so that both find the caches warm.
    open_once(ours, bootstrap, picture_url);
    open_once(floor, "", picture_url);
    std::vector<double> ours_times, floor_times;
    // Taking turns spreads any slow drift of the machine over both lists.
    for (int run = 0; run < 10; ++run) {
        ours_times.push_back(open_once(ours, bootstrap, picture_url));
        floor_times.push_back(open_once(floor, "", picture_url));
    }
    velmox::bench::report("editor first paint (1,000 captures)", median(ours_times) * 1000, median(floor_times) * 1000, "ms");
}
