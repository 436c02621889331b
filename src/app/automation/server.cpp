/*
 * Listens on a Unix-domain socket and carries out one capture at a time for local clients.
 * CaptureServer::start prepares the directory and socket and starts a listener thread; that thread
 * checks each peer and hands an admitted connection to a worker thread, which reads the request,
 * runs the callback, checks the file and answers. The listener and workers share a busy flag that
 * admits one worker, and the server reaches its listener through a shared Stop. The threads are
 * detached and own or share what they use, so dropping the server ends the listening without
 * waiting for a capture in progress.
 */
#include "app/automation/server.hpp"

#include "app/agent/children.hpp"
#include "app/automation/endpoint.hpp"
#include "platform/log.hpp"
#include "platform/screen_access.hpp"
#include "platform/thread_name.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace velmox::automation {

using namespace std::chrono_literals;

static constexpr std::string_view log_target = "velmox::automation";

static constexpr std::string_view busy_message = "Velmox is already capturing for another MCP call; retry after it finishes";

// The listener sleeps in poll(2) on its socket and this eventfd, so an idle agent never wakes
// for it, and dropping the server ends the thread at once.
struct CaptureServer::Stop {
    // The flag alone decides whether the listener ends; the eventfd only gets it out of poll.
    std::atomic<bool> requested = false;
    platform::UniqueFd wake;

    void request()
    {
        // Set before the write, so a listener woken by the eventfd finds the flag on its next
        // test.
        requested.store(true, std::memory_order_release);
        std::uint64_t const one = 1;
        // The counter cannot overflow from one write; a failure leaves the flag to be seen
        // at the next connection.
        (void)::write(wake.get(), &one, sizeof one);
    }
};

namespace {

// What every worker needs to carry out a request; shared by the listener and its workers.
struct Handling {
    std::shared_ptr<CaptureCallback const> callback;
    // Asked on the worker thread for each request that passed validation, so a change of
    // permission counts from the next request on.
    std::function<bool()> screen_readable;
};

// Clears the busy flag when dropped.
class BusyHold {
public:
    // Takes over a flag the caller has already set to true; it does not set it.
    explicit BusyHold(std::shared_ptr<std::atomic<bool>> flag)
        : m_flag(std::move(flag))
    {
    }
    // Moving empties the source, so just one holder clears the flag. Move assignment is deleted
    // because a default one would drop a held flag without clearing it.
    BusyHold(BusyHold&&) noexcept = default;
    BusyHold& operator=(BusyHold&&) = delete;
    ~BusyHold() { release(); }

    // Works once per hold. After an early release another worker may own the flag, and a second
    // store from the destructor would let a further capture in beside it.
    void release()
    {
        if (m_flag)
            std::exchange(m_flag, nullptr)->store(false);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

struct ListenerState {
    platform::UniqueFd socket;
    std::shared_ptr<CaptureServer::Stop> stop;
    std::shared_ptr<Handling const> handling;
    // Shared, because a worker can outlive the listener and still has to clear it.
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

// Members end in reverse order: the flag is free before the peer sees the end of the stream,
// also when the worker unwinds.
struct WorkerState {
    platform::UniqueFd connection;
    BusyHold hold;
    std::shared_ptr<Handling const> handling;
};

}

static Error permission_unavailable()
{
    return Error { "Velmox's Screen Recording permission is unavailable. Open the running Velmox app's Settings > Setup and allow access; "
                   "do not grant the MCP harness permission",
        { "Screen Recording is off. Open Velmox Settings > Setup and choose \u201cAllow access\u201d before capturing." } };
}

// File times come from the kernel's coarse clock, which may lag the precise one.
static timespec coarse_now()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

static bool written_since(std::string const& path, timespec began)
{
    // lstat looks at the path itself, so a symbolic link does not count as a written capture, even
    // one to a fresh file.
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // Equal times count as written, since a file finished within the same clock tick carries the
    // same stamp as the start.
    auto const& written = status.st_mtim;
    return written.tv_sec > began.tv_sec || (written.tv_sec == began.tv_sec && written.tv_nsec >= began.tv_nsec);
}

static Result<> carry_out(int connection, Handling const& handling)
{
    // A failure at any step returns at once and becomes the client's answer. The request is fully
    // validated before the permission is asked for or the callback runs.
    auto const line = TRY(read_capture_line(connection));
    auto const request = TRY(parse_capture_request(line));
    auto const arguments = TRY(capture_arguments(request));
    if (!handling.screen_readable())
        return fail(permission_unavailable());
    // A capture told to write over a file saves beside it, and the caller would read the
    // old file as the capture.
    auto const& output = request.output();
    struct stat existing { };
    // With lstat a dangling link also counts as existing.
    if (::lstat(output.c_str(), &existing) == 0)
        return fail(fmt::format("capture destination already exists: {}", output));
    auto const began = coarse_now();
    TRY((*handling.callback)(request, arguments));
    // The callback's success is not enough: a regular file must now be at the path with a time no
    // older than the start.
    if (!written_since(output, began))
        return fail(fmt::format("Velmox capture did not write {}", output));
    return {};
}

// Answers the peer in every case; fails only when the answer cannot be written.
static Result<> handle_capture_request(int connection, Handling const& handling, BusyHold& hold)
{
    // Kept as a value and not passed up with TRY, because a failed capture still has to be
    // answered.
    auto const carried_out = carry_out(connection, handling);
    // The capture is over: a client that retries as soon as it reads this answer is admitted.
    hold.release();
    CaptureResponse response;
    if (!carried_out)
        response.error = carried_out.error().full();
    return write_capture_response(connection, response);
}

static void run_capture_worker(WorkerState state)
{
    platform::name_this_thread("velmox-automation-capture");
    // Reached only when the answer could not be written, so the log is the one place left to
    // report it. A failed capture goes to the client instead.
    if (auto const handled = handle_capture_request(state.connection.get(), *state.handling, state.hold); !handled)
        log::warn(log_target, "local capture failed: {}", handled.error().full());
}

static Result<> accept_peer(platform::UniqueFd connection, std::shared_ptr<Handling const> handling, std::shared_ptr<std::atomic<bool>> const& busy)
{
    // A peer that fails this check gets no answer; its connection closes on return.
    TRY(endpoint::check_peer_is_this_user(connection.get()));
    // Set before anything is read or written. Otherwise a silent client could keep the busy flag
    // for good, and one that does not read could stall the listener in the busy answer below.
    TRY(endpoint::set_timeouts(connection.get(), 5s, 5s));
    // Tests and claims in one step. If the flag was already true it belongs to the running worker,
    // so this path must not create a BusyHold, whose end would clear it.
    if (busy->exchange(true)) {
        auto const answered = write_capture_response(connection.get(), CaptureResponse { std::string(busy_message) });
        return answered;
    }
    try {
        // If the thread cannot start, the WorkerState is destroyed, which frees the flag and
        // closes the connection, so the next client can be admitted.
        std::thread(run_capture_worker, WorkerState { std::move(connection), BusyHold(busy), std::move(handling) }).detach();
    } catch (std::system_error const& error) {
        return fail(Error { "could not start local capture worker", { error.code().message() } });
    }
    return {};
}

static void serve_capture_endpoint(ListenerState state)
{
    platform::name_this_thread("velmox-capture-server");
    while (!state.stop->requested.load(std::memory_order_acquire)) {
        // The wait has no time-out, so only a connection, the eventfd or a signal ends it.
        pollfd polled[2] = { { state.socket.get(), POLLIN, 0 }, { state.stop->wake.get(), POLLIN, 0 } };
        auto const ready = ::poll(polled, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Woken by the eventfd alone, so go back and test the flag.
        if (ready > 0 && !(polled[0].revents & POLLIN))
            continue;
        // After a failed poll this holds -1 with errno untouched, so poll and accept failures
        // share the handling below. On Linux the accepted socket does not inherit the listener's
        // non-blocking mode, so the worker's reads wait up to their time-out.
        platform::UniqueFd connection(ready < 0 ? -1 : ::accept4(state.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // A peer that gave up before it was accepted is no fault of the endpoint.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            log::error(log_target, "capture endpoint failed: {}", std::strerror(errno));
            return;
        }
        // Trouble with one peer is logged and does not end the listener.
        if (auto const admitted = accept_peer(std::move(connection), state.handling, state.busy); !admitted)
            log::warn(log_target, "could not serve local capture request: {}", admitted.error().full());
    }
}

Result<CaptureServer> CaptureServer::start(CaptureServerOptions options)
{
    auto const& path = options.socket_path;
    auto const directory = path.parent_path();
    // Refuses a bare "capture.sock", which has no directory to check, and "/dir/", which names no
    // file.
    if (directory.empty() || !path.has_filename())
        return fail("capture socket needs a parent directory");
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return fail(error.message());
    struct stat status { };
    // Looks at the directory entry itself, so a symbolic link is refused below even if it leads to
    // an owned directory.
    if (::lstat(directory.c_str(), &status) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return fail("Velmox application support must be an owned, non-symlink directory");
    // Done before the bind, so the socket first appears in a directory closed to other users.
    if (::chmod(directory.c_str(), 0700) != 0)
        return fail(std::strerror(errno));

    // bind fails on a path that exists, so an old socket has to go first. Anything that is not a
    // socket of this user is left alone and stops the start.
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid())
            return fail(fmt::format("refusing to replace an unexpected capture endpoint: {}", path.string()));
        // An earlier agent's, left behind when it ended without dropping its server.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(std::strerror(errno));
    }

    // Non-blocking, because a connection can vanish between poll and accept4, and a blocking
    // accept would then sleep without watching the eventfd.
    auto listening = TRY(endpoint::stream_socket(endpoint::Blocking::No));
    if (auto const bound = endpoint::bind_to(listening.get(), path); !bound)
        return fail("could not bind Velmox's capture endpoint", bound.error());
    if (::listen(listening.get(), -1) != 0) {
        // Saved first, since unlink may overwrite errno.
        auto const saved = errno;
        ::unlink(path.c_str());
        return fail(platform::system_error("could not bind Velmox's capture endpoint", saved));
    }

    auto stop = std::make_shared<Stop>();
    stop->wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop->wake) {
        auto const saved = errno;
        ::unlink(path.c_str());
        return fail(platform::system_error("could not start Velmox's capture listener", saved));
    }
    // From here on the server owns the socket file: an early return runs its destructor, which
    // removes it, so the failures below need no unlink of their own.
    CaptureServer server(path, stop);
    if (::chmod(path.c_str(), 0600) != 0)
        return fail(std::strerror(errno));

    auto handling = std::make_shared<Handling const>(Handling { std::move(options.callback), std::move(options.screen_readable) });
    try {
        // The listener gets its own reference to `stop`, which keeps the eventfd open until the
        // thread has ended, even after the server is gone.
        std::thread(serve_capture_endpoint, ListenerState { std::move(listening), stop, std::move(handling) }).detach();
    } catch (std::system_error const& thread_error) {
        return fail(Error { "could not start Velmox's capture listener", { thread_error.code().message() } });
    }
    return server;
}

// Leaves the source without a Stop, which its destructor takes as nothing to do. Otherwise
// returning the server from start would stop the listener and remove the socket.
CaptureServer::CaptureServer(CaptureServer&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_stop(std::move(other.m_stop))
{
}

CaptureServer::~CaptureServer()
{
    if (!m_stop)
        return;
    m_stop->request();
    // A file that is already gone is the wanted result and is not logged.
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        log::warn(log_target, "could not remove capture endpoint: {}", std::strerror(errno));
}

std::chrono::microseconds capture_time_limit(CaptureRequest const& request)
{
    // Ten seconds beyond the client's wait: 130 s for a still, 132.5 s for a video of 2.5 s.
    return client_receive_timeout(request) + 10s;
}

Result<CaptureServer> start_capture_server(std::shared_ptr<agent::AgentState> state)
{
    auto path = TRY(capture_socket_path());
    // Holds a share of the agent state, so the state lives as long as a worker may still use it.
    // Requests arrive here validated, as capture_time_limit needs.
    auto callback = std::make_shared<CaptureCallback const>([state = std::move(state)](CaptureRequest const& request, std::vector<std::string> const& arguments) {
        auto const action = std::holds_alternative<CaptureRequest::Still>(request.variant) ? agent::AgentAction::Capture : agent::AgentAction::Record;
        return agent::run_delegated_capture(*state, action, arguments, capture_time_limit(request));
    });
    return CaptureServer::start({ std::move(path), std::move(callback), platform::screen_access::root_window_readable });
}

}
