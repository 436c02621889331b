/*
 * Starts the updater bridge and provides its menu item. One path only publishes that no updater is
 * present; the other wires a given framework to a shared state, with the delegate writing reports
 * into it and the request target acting on the updater. The returned handle holds these parts
 * together.
 */
#include "app/updates/updater.hpp"

#include "app/application/process.hpp"
#include "app/updates/delegate.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"

#include <gtk/gtk.h>

namespace velmox::updates {

namespace update = velmox_core::update;

void publish_unavailable_state()
{
    auto const written = update::write_update_state(update::fallback_state(update::Updater::Absent));
    if (!written)
        log::warn(log_target, "could not publish unavailable update state: {}", written.error().full());
}

Result<std::optional<UpdaterHandle>> start_updater()
{
    if (!application::executable_path())
        return fail("could not locate the Velmox executable");
    // No framework is ever loaded here: none exists for Linux, and downloading and running
    // a replacement of ourselves is not something this build does.
    publish_unavailable_state();
    // An empty optional is a success without an updater, distinct from the failure above, which
    // returns before any state is published.
    return std::nullopt;
}

static UpdateChannel preferred_channel()
{
    auto const preferences = velmox_core::config::Preferences::load();
    return preferences ? preferences->update_channel : UpdateChannel::Stable;
}

Result<UpdaterHandle> start_with_framework(std::shared_ptr<UpdaterFramework> framework)
{
    UpdateState initial;
    initial.current = update::current_application_build();
    initial.phase = UpdatePhase::Idle;
    auto state = SharedUpdateState::make(std::move(initial));
    // Tested before the framework is called; so far the state exists only in memory.
    if (!platform::is_main_thread())
        return fail("Sparkle must be initialized on the main thread");

    auto delegate = std::make_shared<StateDelegate>(state);
    auto controller = TRY(framework->create_updater_controller(delegate));
    auto updater = controller->updater();
    // The feed is set before requests are observed, so no request can start a check without one.
    update_feed_url(*updater, preferred_channel());

    auto const downloads = updater->automatically_downloads_updates();
    // Uses update, not change, so that a failed first write ends the start instead of only being
    // logged.
    TRY(state->update([&](UpdateState& current) { current.automatically_downloads = downloads; }));

    // These are the last uses of the local updater and state, so both are moved; the delegate
    // keeps its own share of the state.
    auto target = std::make_shared<UpdateRequestTarget>(std::move(updater), std::move(state));
    auto observations = TRY(observe_update_requests(target));
    return UpdaterHandle { std::move(framework), std::move(controller), std::move(delegate), std::move(target), std::move(observations) };
}

static void run_check(GtkMenuItem*, gpointer data)
{
    (*static_cast<std::shared_ptr<UpdaterController>*>(data))->check_for_updates();
}

static void release_controller(gpointer data, GClosure*)
{
    delete static_cast<std::shared_ptr<UpdaterController>*>(data);
}

GtkWidget* check_for_updates_menu_item(UpdaterHandle const& handle)
{
    auto* item = gtk_menu_item_new_with_label("Check for Updates…");
    // The signal data is a heap copy of the shared pointer, so the controller outlives the handle
    // if the menu item does. GLib calls release_controller to delete the copy once the connection
    // no longer needs it.
    g_signal_connect_data(item, "activate", G_CALLBACK(run_check), new std::shared_ptr<UpdaterController>(handle.controller),
        release_controller, GConnectFlags {});
    return item;
}

}
