#pragma once

// The updater's status as the page sees it. These stand for the records of
// velmox_core::update (UpdateState, ApplicationBuild, UpdatePhase) until that module
// lands; then they become aliases of its types.

#include <cstdint>
#include <optional>
#include <string>

namespace velmox_editor::protocol {

struct ApplicationBuild {
    std::string version;
    std::string build;

    bool operator==(ApplicationBuild const&) const = default;
};

enum class UpdatePhase : std::uint8_t {
    Unavailable = 0,
    Idle = 1,
    Checking = 2,
    Current = 3,
    Available = 4,
    Downloading = 5,
    Ready = 6,
    Error = 7,
};

struct UpdateState {
    ApplicationBuild current;
    std::optional<ApplicationBuild> available;
    std::optional<std::string> error;
    bool automatically_downloads = false;
    UpdatePhase phase = UpdatePhase::Unavailable;

    bool operator==(UpdateState const&) const = default;
};

}
