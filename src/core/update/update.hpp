#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The updater's status for other processes, and their requests to it. The updater runs in
// the resident agent and publishes its status as update-state.json; the editor reads that
// snapshot and asks the updater for actions through distributed notifications. Linux has
// no embedded updater, so the status read here is "unavailable"; the file and the
// notifications still work for a writer and an observer that exist.
namespace velmox_core::json {
class Writer;
}

namespace velmox_core::update {

// A build of the application: its version ("0.1.10") and build number.
struct ApplicationBuild {
    std::string version;
    std::string build;

    bool operator==(ApplicationBuild const&) const = default;
};

enum class UpdatePhase {
    Unavailable, // no updater in this installation
    Idle,        // updater present, nothing going on
    Checking,
    Current,     // the running build is the newest
    Available,   // a newer build is offered
    Downloading,
    Ready,       // the newer build is ready to install
    Error,       // the last action failed
};

// "unavailable", "idle", "checking", "current", "available", "downloading", "ready", "error".
std::string_view phase_name(UpdatePhase phase);

struct UpdateState {
    ApplicationBuild current;            // the build that wrote the snapshot
    std::optional<ApplicationBuild> available;
    UpdatePhase phase = UpdatePhase::Idle;
    bool automatically_downloads = false;
    std::optional<std::string> error;    // the message of the last failure

    bool operator==(UpdateState const&) const = default;
};

enum class UpdateRequest {
    UseStableChannel,
    UseBetaChannel,
    Check,
    Download,
    Install,
    EnableAutomaticDownloads,
    DisableAutomaticDownloads,
};

// The notification that carries the request, e.g. "app.velmox.update.check".
std::string_view notification_name(UpdateRequest request);

// This build: the project version from the build system, and the build number given to
// release builds ("dev" for others). Never fails.
ApplicationBuild current_application_build();

// Where an updater framework would lie for an executable in an application bundle:
// .../Contents/MacOS/velmox gives .../Contents/Frameworks/Sparkle.framework. None for an
// executable anywhere else.
std::optional<std::filesystem::path> embedded_framework_path(std::filesystem::path const& executable);

// Whether this installation carries an updater: never on Linux, where there is no
// updater framework to load.
bool embedded_updater_available();

enum class Updater {
    Absent,
    Present,
};

// What is known without a snapshot: the running build, nothing available, automatic
// downloads off, no error, and phase "idle" with an updater or "unavailable" without.
UpdateState fallback_state(Updater updater);

// update-state.json in the application support directory; the current directory stands in
// for that directory when HOME is not set (or not usable).
std::filesystem::path update_state_path();

// The snapshot of this installation's updater (read_update_state below, at
// update_state_path). On Linux, without an updater, always the fallback.
UpdateState read_update_state();

// The snapshot in `file`, or the fallback: without an updater (the file is not touched),
// when the file cannot be read, when it is no valid snapshot (logged as a warning) and
// when another build wrote it. Never fails. Any thread.
UpdateState read_update_state(std::filesystem::path const& file, Updater updater);

// The file's content: compact JSON, members in the order current, available, phase,
// automaticallyDownloads, error, absent ones as null. Fails with "could not serialize
// update state" when a text is not valid UTF-8, since readers would refuse the file.
velmox::Result<std::string> serialize_update_state(UpdateState const& state);

// The same record written into a larger document (the editor's events), without the
// UTF-8 check: there the writer's caller owns the text. Any thread.
void write_update_state_record(json::Writer& writer, UpdateState const& state);
void write_application_build_record(json::Writer& writer, ApplicationBuild const& build);

// Replaces update_state_path's file with the state (the application support directory is
// created 0700 when missing). Fails with "could not create {dir}", "could not serialize
// update state" or the failures of config::write_atomically. Any thread.
velmox::Result<> write_update_state(UpdateState const& state);

// The same for `file`, whose missing parent directories are created.
velmox::Result<> write_update_state(UpdateState const& state, std::filesystem::path const& file);

// Broadcasts the request to the updater and returns without waiting for it; a request
// that no updater observes is lost. Fails when the session bus cannot be reached.
// Any thread.
velmox::Result<> post_update_request(UpdateRequest request);

}
