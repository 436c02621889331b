#pragma once

#include "core/worker/channel.hpp"
#include "platform/error.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The editor's cloud account changes (sign-in, sign-out, feature flags, share settings),
// each run as a `cloud` child command of the executable, one at a time, on the thread
// "velmox-cloud-auth". The sign-in child hands its authorization address back on its
// first line; the session shows it in the sign-in sheet and cancels when the user closes it.
namespace velmox_editor::cloud {

struct CloudWorkerRequest {
    struct Login {
        // Signs in to the development service (origins from VELMOX_CLOUD_DEV_URL and
        // VELMOX_CLOUD_DEV_AUTH_URL, or the built-in development ones).
        bool development = false;
    };
    struct Logout { };
    struct Features { };
    struct ShareSettingsLoad { };
    struct ShareSettingsSave {
        // An absent value clears that setting.
        std::optional<std::string> custom_domain;
        std::optional<std::string> fallback_origin;
    };
    std::variant<Login, Logout, Features, ShareSettingsLoad, ShareSettingsSave> value;
};

// Compact JSON text of one object, or the error text.
using CloudReply = std::expected<std::string, std::string>;

struct CloudWorkerResult {
    // Answers Login and Logout; no error on success.
    struct Auth {
        std::optional<std::string> error;
    };
    struct Features {
        CloudReply reply;
    };
    // Answers both share-settings requests.
    struct ShareSettings {
        CloudReply reply;
    };
    std::variant<Auth, Features, ShareSettings> value;
};

// The child's arguments after the executable.
std::vector<std::string> child_arguments(CloudWorkerRequest const& request);

// The error a finished child reports, none for success: its trimmed standard error, else
// its trimmed standard output, else "account command exited with {status}".
std::optional<std::string> command_status_error(std::string_view status_description, bool success, std::string_view output,
    std::string_view errors);

class CloudAuthWorker {
public:
    // Runs the executable of this process (as /proc/self/exe names it).
    CloudAuthWorker();
    // Runs `program` instead: tests script the child.
    explicit CloudAuthWorker(std::filesystem::path program);

    // Queues the request without waiting. Fails with "a Velmox Cloud account change is
    // already in progress" until that change's result has been drained, "Velmox Cloud
    // account change is busy" when the queue is full, and "Velmox Cloud account worker
    // stopped" when the thread has ended. Owner's thread.
    velmox::Result<> request(CloudWorkerRequest request);
    // Every result that has arrived, oldest first. Never waits.
    std::vector<CloudWorkerResult> drain();
    // Every authorization address a sign-in child handed over, oldest first. Never waits.
    std::vector<std::string> drain_presentations();
    // Ends the running sign-in; it then reports "Velmox Cloud sign-in was cancelled".
    void cancel_sign_in();

    struct Cancel { };
    // The session's ends of the four channels.
    struct Ends {
        velmox_core::worker::Sender<CloudWorkerRequest> requests;
        velmox_core::worker::Receiver<CloudWorkerResult> results;
        velmox_core::worker::Receiver<std::string> presentations;
        velmox_core::worker::Sender<Cancel> cancels;
    };

private:
    explicit CloudAuthWorker(Ends ends);
    static Ends start(std::optional<std::filesystem::path> program);

    velmox_core::worker::Sender<CloudWorkerRequest> m_requests;
    velmox_core::worker::Receiver<CloudWorkerResult> m_results;
    velmox_core::worker::Receiver<std::string> m_presentations;
    velmox_core::worker::Sender<Cancel> m_cancels;
    bool m_in_progress = false;
};

}
