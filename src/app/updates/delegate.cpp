/*
 * Translates the updater framework's callbacks into edits of the shared update state. Nearly all
 * go through one helper that replaces phase and error together, so an error from an earlier step
 * does not survive a later report that has none.
 */
#include "app/updates/delegate.hpp"

namespace velmox::updates {

// Sets the phase and the error; `item`, when given, becomes the available build.
void StateDelegate::report(std::optional<ApplicationBuild> const& item, UpdatePhase phase, std::optional<std::string_view> error)
{
    m_state->change([&](UpdateState& state) {
        if (item)
            state.available = item;
        state.phase = phase;
        state.error = error ? std::optional<std::string>(*error) : std::nullopt;
    });
}

void StateDelegate::did_find_valid_update(ApplicationBuild const& item)
{
    report(item, UpdatePhase::Available);
}

void StateDelegate::did_not_find_update()
{
    // Bypasses report() because passing no item there keeps the old build, and here it has to go.
    m_state->change([](UpdateState& state) {
        state.available.reset();
        state.phase = UpdatePhase::Current;
        state.error.reset();
    });
}

void StateDelegate::will_download_update(ApplicationBuild const& item)
{
    report(item, UpdatePhase::Downloading);
}

void StateDelegate::did_download_update(ApplicationBuild const& item)
{
    report(item, UpdatePhase::Downloading);
}

void StateDelegate::did_extract_update(ApplicationBuild const& item)
{
    report(item, UpdatePhase::Ready);
}

bool StateDelegate::will_install_update_on_quit(ApplicationBuild const& item)
{
    report(item, UpdatePhase::Ready);
    return false;
}

void StateDelegate::user_did_cancel_download()
{
    // The build stays on offer after a cancelled download.
    report(std::nullopt, UpdatePhase::Available);
}

void StateDelegate::failed_to_download_update(ApplicationBuild const& item, std::string_view error)
{
    report(item, UpdatePhase::Error, error);
}

void StateDelegate::did_finish_update_cycle(std::optional<std::string_view> error)
{
    // A failed download has already set Error with its own message; outside Checking, the cycle's
    // error would overwrite that.
    if (!error || m_state->snapshot().phase != UpdatePhase::Checking)
        return;
    report(std::nullopt, UpdatePhase::Error, error);
}

}
