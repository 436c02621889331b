#pragma once

#include "app/updates/framework.hpp"
#include "app/updates/shared_state.hpp"
#include "core/config/preferences.hpp"
#include "platform/distributed_notification.hpp"

#include <vector>

namespace velmox::updates {

using velmox_core::config::UpdateChannel;
using velmox_core::update::UpdateRequest;

// "{base}/{channel}/appcast.xml", the base being the build's release feed origin.
std::string feed_url(UpdateChannel channel);

// Points the updater at the channel's feed. A feed that is no valid URL is a defect of the
// build and stops the process with "static Velmox release feed must be a valid URL".
void update_feed_url(Updater& updater, UpdateChannel channel);

// Switches the feed and starts a fresh background check; the preference is not written.
void select_update_channel(Updater& updater, SharedUpdateState& state, UpdateChannel channel);

// Turning downloads on turns automatic checks on too, since downloads follow checks;
// turning them off leaves checks as they are.
void set_automatic_downloads(Updater& updater, SharedUpdateState& state, bool on);

// Carries out the editor's requests, which arrive as distributed notifications.
// Main thread.
class UpdateRequestTarget {
public:
    UpdateRequestTarget(std::shared_ptr<Updater> updater, std::shared_ptr<SharedUpdateState> state)
        : m_updater(std::move(updater))
        , m_state(std::move(state))
    {
    }

    void handle(UpdateRequest request);

private:
    std::shared_ptr<Updater> m_updater;
    std::shared_ptr<SharedUpdateState> m_state;
};

// Observes the seven request notifications for `target` until the observations are
// dropped. Fails with "could not access the distributed notification center". Main thread.
Result<std::vector<platform::distributed_notification::Observation>> observe_update_requests(std::shared_ptr<UpdateRequestTarget> target);

}
