#include "editor/session/session.hpp"

#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "core/output/clipboard.hpp"
#include "core/permission/permission.hpp"
#include "editor/bridge/receiver.hpp"
#include "editor/json/json.hpp"
#include "editor/session/bootstrap/bootstrap.hpp"
#include "editor/session/bootstrap/page.hpp"
#include "editor/session/media/captures.hpp"
#include "editor/session/pump.hpp"
#include "editor/window/first_paint.hpp"
#include "platform/log.hpp"

#include <future>

namespace velmox_editor::session {

using velmox::fail;
using velmox::Result;

// The steps of an opening, for a benchmark to see where the time goes.
static constexpr char const* startup_target = "velmox::startup";

// What the page's script messages and the menu reach: the queues, and the window and the
// web view once they exist.
struct BridgeTarget {
    std::shared_ptr<EditorShortcutState> shortcut_state = std::make_shared<EditorShortcutState>();
    WindowPort* window = nullptr;
    WebViewPort* web_view = nullptr;
};

Result<export_::SaveOutcome> DeliveryContext::deliver_editor_export(velmox_core::library::domain::Entry const&,
    export_::Deliverable, std::optional<export_::UploadAction> const&)
{
    return fail("this editor cannot deliver exports");
}

export_::EngineSource DeliveryContext::media_engine()
{
    return []() -> Result<velmox_core::video::Engine> { return fail("the media engine is not available to this editor"); };
}

// The user's overrides of the menu's shortcuts; without readable preferences the menu keeps
// its defaults.
static std::map<std::string, std::string> editor_shortcut_overrides()
{
    auto preferences = velmox_core::config::Preferences::load();
    if (!preferences) {
        velmox::log::warn("velmox_editor::menu", "could not read the editor shortcut overrides: {}", preferences.error().full());
        return {};
    }
    return std::move(preferences->shortcuts.editor);
}

Result<EditorOutcome> open_editor_session(velmox_core::library::Library& library, EditorRequest const& request,
    DeliveryContext& delivery)
{
    return open_editor_session(desktop_platform(), library, request, delivery);
}

// The record, the written page and what the web view starts from. The built page gets the
// record in its text, which spares WebKit turning a start script of a large library's size
// (tens of megabytes) into its own form and the page running it; the development page, which
// comes from its server, gets the start script.
static Result<PageStart> page_start(velmox_core::library::Library& library, bootstrap::BootstrapRequest const& bootstrap_request,
    std::optional<std::string> const& dev_url)
{
    auto const page = dev_url ? bootstrap::PageSource::DevelopmentServer : bootstrap::PageSource::BuiltIn;
    auto const record = TRY(bootstrap::editor_bootstrap_json(library, bootstrap_request, page));
    if (dev_url)
        return PageStart { .start_script = bootstrap::bootstrap_script(record) };
    TRY(bootstrap::write_page(library));
    velmox::log::debug(startup_target, "bootstrap and page written");
    if (auto document = bootstrap::page_with_bootstrap(bootstrap::page_text(), record))
        return PageStart { .document = std::move(*document) };
    return PageStart { .document = std::string(bootstrap::page_text()), .start_script = bootstrap::bootstrap_script(record) };
}

Result<EditorOutcome> open_editor_session(PlatformPort& platform, velmox_core::library::Library& library,
    EditorRequest const& request, DeliveryContext& delivery)
{
    if (!platform.is_main_thread())
        return fail("the editor must run on the main thread");
    velmox::log::debug(startup_target, "library open, editor session opening");
    auto const dev_url = TRY(bootstrap::editor_dev_url());
    HostSetup setup;
    setup.development = dev_url.has_value();
    setup.first_frame_from_page = true;
    setup.page_uri = dev_url ? *dev_url : TRY(velmox_core::output::file_url(bootstrap::page_path(library)));
    // Read before the record is built beside it: both read the preferences, and only one at a
    // time may set an unreadable file aside.
    auto shortcut_overrides = editor_shortcut_overrides();
    // The screen permission is asked here, before the toolkit starts: asked on the thread below,
    // its own X connection could open while the toolkit holds the server grabbed, and each would
    // then wait for the other in Xlib's lock (a hang in about one opening of eight).
    bootstrap::BootstrapRequest const bootstrap_request {
        .start_index = request.start_index,
        .gallery = request.gallery,
        .settings = request.settings,
        .cloud_credential_stored = request.cloud_credential_stored,
        .screen_recording_granted = velmox_core::permission::request() == velmox_core::permission::PermissionStatus::Granted,
    };
    // The record and the page are built on a thread of their own while the toolkit, the web
    // engine, the window and the web view are set up here; the page is loaded only once they
    // are ready, so it sees them as it always did. Without a thread they are built when asked for.
    auto starting = std::async(std::launch::async | std::launch::deferred,
        [&library, &bootstrap_request, &dev_url] { return page_start(library, bootstrap_request, dev_url); });
    setup.page_start = [&starting] { return starting.get(); };

    FrameStore frames(TRY(FrameStore::default_file()));
    setup.saved_frame = frames.load(editor_window_frame_name);
    setup.on_frame_changed = [&frames](Frame const& frame) { frames.note(frame, std::chrono::steady_clock::now()); };
    // The page may post while it loads, before the window port is handed back.
    auto queues = EditorQueues::make();
    auto target = std::make_shared<BridgeTarget>();
    setup.on_script_message = [target, messages = queues.messages](std::string_view body) {
        if (target->window)
            bridge::receive_script_message(body, *messages, *target->shortcut_state, *target->window);
    };
    menu::install_shortcuts(*target->shortcut_state, std::move(shortcut_overrides));
    setup.shortcuts = target->shortcut_state;
    setup.on_menu_command = [target, messages = queues.messages](int tag) {
        if (target->web_view)
            menu::perform_editor_command(tag, *messages, *target->web_view);
    };
    setup.on_picked = [picked = queues.picked](Picked result) { picked->push(std::move(result)); };

    setup.picture_file = [&library](std::string_view id) { return media::picture_path(library, id); };
    bool const development = setup.development;
    auto host = TRY(platform.make_host(std::move(setup)));
    target->window = host.window.get();
    target->web_view = host.web_view.get();
    velmox::log::debug(startup_target, "web view created");
    window::prepare_editor_first_paint(platform, *host.web_view);
    velmox::log::debug(startup_target, "first paint prepared");
    // Claimed only now, so that an older editor stays visible until this one can be shown.
    auto const ownership = TRY(ownership::EditorOwnership::claim(library.dir));
    host.window->show();
    host.web_view->focus();
    velmox::log::debug(startup_target, "window shown");

    pump::SessionResources resources {
        .platform = platform,
        .web_view = *host.web_view,
        .window = *host.window,
        .queues = queues,
        .ownership = ownership,
        .frames = frames,
        .library = library,
        .development = development,
        .shortcuts = target->shortcut_state,
    };
    auto const result = pump::run_editor_pump(resources, delivery);
    // A session that ends while the page records a shortcut leaves no item without its keys.
    menu::set_shortcut_recording(*target->shortcut_state, false);
    pump::retire_editor(*host.window, frames, result.superseded);
    target->window = nullptr;
    target->web_view = nullptr;
    return result.outcome;
}

}
