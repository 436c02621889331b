#pragma once

#include "app/updates/framework.hpp"
#include "app/updates/shared_state.hpp"

namespace velmox::updates {

// Turns the updater's reports into the shared state, writing the file after each change.
// Main thread.
class StateDelegate final : public UpdaterDelegate {
public:
    explicit StateDelegate(std::shared_ptr<SharedUpdateState> state)
        : m_state(std::move(state))
    {
    }

    void did_find_valid_update(ApplicationBuild const& item) override;
    void did_not_find_update() override;
    void will_download_update(ApplicationBuild const& item) override;
    void did_download_update(ApplicationBuild const& item) override;
    void did_extract_update(ApplicationBuild const& item) override;
    // Always false: the update installs when the agent quits, never under the user's hands.
    bool will_install_update_on_quit(ApplicationBuild const& item) override;
    void user_did_cancel_download() override;
    void failed_to_download_update(ApplicationBuild const& item, std::string_view error) override;
    // Only an error that ends a check changes the state; anything else was already reported.
    void did_finish_update_cycle(std::optional<std::string_view> error) override;

private:
    void report(std::optional<ApplicationBuild> const& item, UpdatePhase phase, std::optional<std::string_view> error = std::nullopt);

    std::shared_ptr<SharedUpdateState> m_state;
};

}
