#pragma once

#include "app/updates/framework.hpp"
#include "app/updates/requests.hpp"
#include "app/updates/shared_state.hpp"
#include "platform/distributed_notification.hpp"

#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// The agent's bridge to an update framework: it keeps the update state, writes it to
// update-state.json for the editor and carries out the editor's update requests.
namespace velmox::updates {

// What a started updater keeps alive for the agent's lifetime. Dropping it stops the
// request observations first, then lets the controller and its delegate go.
struct UpdaterHandle {
    std::shared_ptr<UpdaterFramework> framework;
    std::shared_ptr<UpdaterController> controller;
    std::shared_ptr<UpdaterDelegate> delegate;
    std::shared_ptr<UpdateRequestTarget> request_target;
    std::vector<platform::distributed_notification::Observation> observations;
};

// Starts the updater of this installation. Linux has no update framework to load, so
// after locating the executable this publishes the unavailable state and returns no handle:
// the agent then shows no update item and observes no requests. Fails with "could not
// locate the Velmox executable". Main thread.
Result<std::optional<UpdaterHandle>> start_updater();

// The start once a framework is loaded: the state begins idle, the feed follows the
// channel preference (stable when the preferences cannot be read), the first write of the
// state file must succeed, and the requests are observed. Fails with "Sparkle must be
// initialized on the main thread", the framework's refusal, the write failure or "could
// not access the distributed notification center".
Result<UpdaterHandle> start_with_framework(std::shared_ptr<UpdaterFramework> framework);

// Writes the state of an installation without an updater; a failure is only logged, at
// warning, as "could not publish unavailable update state".
void publish_unavailable_state();

// A new "Check for Updates…" menu item (floating reference) running the controller's check.
GtkWidget* check_for_updates_menu_item(UpdaterHandle const& handle);

}
