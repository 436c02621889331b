#pragma once

#include "app/automation/protocol.hpp"
#include "platform/error.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmox::agent {
struct AgentState;
}

// The agent's end of the capture socket: a listener that admits only this user's
// processes and one capture at a time, each carried out by a child of the agent.
namespace velmox::automation {

// Carries out one validated request with the child arguments built for it; blocks until
// the capture ended. Called on a worker thread.
using CaptureCallback = std::function<Result<>(CaptureRequest const&, std::vector<std::string> const&)>;

struct CaptureServerOptions {
    std::filesystem::path socket_path;
    std::shared_ptr<CaptureCallback const> callback;
    // Whether this process may read the screen; asked before every capture.
    std::function<bool()> screen_readable;
};

// Serves the socket until dropped; dropping wakes and stops the listener at once and
// removes the socket file. A running capture finishes and is answered.
class CaptureServer {
public:
    // Makes the socket's directory (owned by this user, not a link, 0700), replaces a
    // stale socket of this user and refuses anything else at the path, binds and listens
    // (socket 0600), and starts the detached "velmox-capture-server" thread. Fails with
    // "capture socket needs a parent directory", "Velmox application support must be an
    // owned, non-symlink directory", "refusing to replace an unexpected capture endpoint:
    // …", "could not bind Velmox's capture endpoint" or "could not start Velmox's capture
    // listener", with the system error as cause, or a plain system error. Any thread.
    static Result<CaptureServer> start(CaptureServerOptions options);

    CaptureServer(CaptureServer&&) noexcept;
    CaptureServer& operator=(CaptureServer&&) = delete;
    CaptureServer(CaptureServer const&) = delete;
    ~CaptureServer();

    std::filesystem::path const& socket_path() const { return m_path; }

    // How dropping the server reaches its listener thread.
    struct Stop;

private:
    CaptureServer(std::filesystem::path path, std::shared_ptr<Stop> stop)
        : m_path(std::move(path))
        , m_stop(std::move(stop))
    {
    }
    std::filesystem::path m_path;
    std::shared_ptr<Stop> m_stop;
};

// The agent's server: the running executable's socket, each capture a registered child of
// the agent (Capture for a still, Record for a video) that is ended when it outlasts the
// client's wait by 10 s. Main thread.
Result<CaptureServer> start_capture_server(std::shared_ptr<agent::AgentState> state);

// How long the agent lets a capture child run: the client's wait plus 10 s.
std::chrono::microseconds capture_time_limit(CaptureRequest const& request);

// Asks the agent of the running executable for a capture and waits for its answer (up to
// client_receive_timeout). Fails with the validation's message, the socket path's,
// "Velmox is not running for this MCP executable. …" with the system error, the peer
// checks' messages, the system error of a failed exchange, or exactly the agent's answer.
// Blocks the calling thread.
Result<> request_capture(CaptureRequest const& request);
// The same against the socket at `socket_path`.
Result<> request_capture_at(std::filesystem::path const& socket_path, CaptureRequest const& request);

}
