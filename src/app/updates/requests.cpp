/*
 * Turns update requests into updater calls and matching edits of the shared state. Each observed
 * notification runs the target's handler, which marks the state, calls the updater, or does both.
 * Each state edit is complete before the next updater call, so the borrow is already released if
 * the updater reports through a delegate that edits the same state.
 */
#include "app/updates/requests.hpp"

#include "platform/log.hpp"

#include <array>
#include <cstdlib>
#include <fmt/core.h>
#include <glib.h>

namespace velmox::updates {

std::string feed_url(UpdateChannel channel)
{
    return fmt::format("{}/{}/appcast.xml", VELMOX_RELEASE_FEED_BASE, velmox_core::config::update_channel_name(channel));
}

void update_feed_url(Updater& updater, UpdateChannel channel)
{
    auto const url = feed_url(channel);
    // The null error argument drops GLib's reason, as only validity matters. The test comes before
    // the updater is touched.
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        log::error(log_target, "static Velmox release feed must be a valid URL");
        std::abort();
    }
    updater.set_feed_url(url);
}

void select_update_channel(Updater& updater, SharedUpdateState& state, UpdateChannel channel)
{
    update_feed_url(updater, channel);
    // The build found on the old channel is dropped, since it need not exist in the new feed. This
    // comes after the feed is set and before the check starts, so a result reported by the check
    // is not overwritten with Checking.
    state.change([](UpdateState& current) {
        current.available.reset();
        current.phase = UpdatePhase::Checking;
        current.error.reset();
    });
    updater.reset_update_cycle();
    updater.check_for_update_information();
}

void set_automatic_downloads(Updater& updater, SharedUpdateState& state, bool on)
{
    // Checks are enabled before downloads, and nothing here disables them again when `on` is
    // false.
    if (on)
        updater.set_automatically_checks_for_updates(true);
    updater.set_automatically_downloads_updates(on);
    // The setting is read back instead of copying `on`, so the published state shows what the
    // updater actually holds.
    auto const downloads = updater.automatically_downloads_updates();
    state.change([&](UpdateState& current) {
        current.automatically_downloads = downloads;
        current.error.reset();
    });
}

// Unlike a channel switch, this keeps `available`: the feed is the same, so the last build found
// stays published while the check runs.
static void start_check(SharedUpdateState& state)
{
    state.change([](UpdateState& current) {
        current.phase = UpdatePhase::Checking;
        current.error.reset();
    });
}

void UpdateRequestTarget::handle(UpdateRequest request)
{
    switch (request) {
    case UpdateRequest::Check:
        start_check(*m_state);
        m_updater->check_for_update_information();
        return;
    case UpdateRequest::Download:
        start_check(*m_state);
        m_updater->check_for_updates();
        return;
    // Makes the same updater call as Download but leaves the phase and error as they are until the
    // updater reports.
    case UpdateRequest::Install:
        m_updater->check_for_updates();
        return;
    case UpdateRequest::EnableAutomaticDownloads:
        set_automatic_downloads(*m_updater, *m_state, true);
        return;
    case UpdateRequest::DisableAutomaticDownloads:
        set_automatic_downloads(*m_updater, *m_state, false);
        return;
    case UpdateRequest::UseStableChannel:
        select_update_channel(*m_updater, *m_state, UpdateChannel::Stable);
        return;
    case UpdateRequest::UseBetaChannel:
        select_update_channel(*m_updater, *m_state, UpdateChannel::Beta);
        return;
    }
}

Result<std::vector<platform::distributed_notification::Observation>> observe_update_requests(std::shared_ptr<UpdateRequestTarget> target)
{
    static constexpr std::array requests {
        UpdateRequest::Check,
        UpdateRequest::Download,
        UpdateRequest::Install,
        UpdateRequest::EnableAutomaticDownloads,
        UpdateRequest::DisableAutomaticDownloads,
        UpdateRequest::UseStableChannel,
        UpdateRequest::UseBetaChannel,
    };
    std::vector<platform::distributed_notification::Observation> observations;
    observations.reserve(requests.size());
    // All or nothing: if one observation fails, TRY returns early and the vector drops those
    // already made. Each callback holds its own share of `target` and a copy of its request.
    for (auto const request : requests) {
        auto observation = TRY(platform::distributed_notification::observe(velmox_core::update::notification_name(request),
            [target, request] { target->handle(request); }));
        observations.push_back(std::move(observation));
    }
    return observations;
}

}
