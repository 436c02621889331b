#include "platform/clipboard.hpp"

#include "platform/file_io.hpp"
#include "platform/x11/connection.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace velmox::platform::clipboard {

// Taking the selection is one round trip to the X server; a server that does not answer
// in this time is not going to.
static constexpr std::chrono::seconds answer_time_limit { 10 };

OwnerCommand OwnerCommand::this_executable()
{
    // The running image itself, even if the file was replaced by an update meanwhile: the
    // owner must speak this build's offer layout.
    return OwnerCommand { "/proc/self/exe", { std::string(owner_argument) } };
}

namespace {

struct SpawnState {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnState()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnState()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnState(SpawnState const&) = delete;
    SpawnState& operator=(SpawnState const&) = delete;
};

}

// Starts the owner with `channel` as its standard input and nothing on its outputs: a
// long-lived owner must not hold a pipe that the user's shell is reading to its end.
static Result<pid_t> start_owner(OwnerCommand const& owner, int channel)
{
    SpawnState spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, channel, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Default dispositions and an empty mask: this process ignores SIGPIPE, which an exec
    // would pass on.
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&spawn.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all_signals);

    std::vector<std::string> arguments { "velmox" };
    arguments.insert(arguments.end(), owner.arguments.begin(), owner.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int const spawned = ::posix_spawn(&pid, owner.executable.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
    if (spawned != 0)
        return fail(system_error(fmt::format("could not start {}", owner.executable.string()), spawned));
    return pid;
}

// Sends the offer and collects the owner's answer: "Y" once it owns the selection, or
// "N" and its reason. Both directions are driven together against one deadline, so an
// owner that stops reading cannot block the caller.
static Result<std::string> exchange(int channel, std::string_view request)
{
    ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
    auto const deadline = std::chrono::steady_clock::now() + answer_time_limit;
    std::string answer;
    bool sending = true;
    while (true) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return fail("the clipboard owner did not answer in time");
        pollfd polled { channel, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0 };
        if (::poll(&polled, 1, static_cast<int>(left)) < 0) {
            if (errno == EINTR)
                continue;
            return fail(system_error("could not wait for the clipboard owner", errno));
        }
        if (sending && (polled.revents & (POLLOUT | POLLERR | POLLHUP))) {
            auto const sent = ::send(channel, request.data(), request.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                request.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                // The owner went away early; what it said before that is still to be read.
                request = {};
            }
            if (request.empty()) {
                ::shutdown(channel, SHUT_WR);
                sending = false;
            }
        }
        if (polled.revents & (POLLIN | POLLHUP | POLLERR)) {
            std::array<char, 4096> buffer;
            auto const got = ::recv(channel, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                answer.append(buffer.data(), static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return answer;
        }
    }
}

void clear()
{
    auto connection = x11::Connection::open();
    if (!connection)
        return;
    XSetSelectionOwner(connection->display(), x11::atom(*connection, "CLIPBOARD"), None, CurrentTime);
    XSync(connection->display(), False);
}

Result<StartedOwner> StartedOwner::start(OwnerCommand const& owner)
{
    std::array<int, 2> ends {};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
        return fail(system_error("could not connect to the clipboard owner", errno));
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    auto const pid = TRY(start_owner(owner, theirs.get()));
    return StartedOwner(std::move(ours), pid);
}

StartedOwner::StartedOwner(UniqueFd channel, pid_t pid)
    : m_channel(std::move(channel))
    , m_pid(pid)
{
}

StartedOwner::StartedOwner(StartedOwner&& other) noexcept
    : m_channel(std::move(other.m_channel))
    , m_pid(std::exchange(other.m_pid, -1))
{
}

StartedOwner::~StartedOwner()
{
    // Without an offer the owner ends at the closed channel, before it opens the display.
    m_channel.reset();
    reap();
}

void StartedOwner::reap()
{
    if (m_pid < 0)
        return;
    // The started process only forks the owner off and ends. A caller that ignores SIGCHLD
    // has nothing to reap, which is fine too.
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    m_pid = -1;
}

Result<> StartedOwner::hand_over(Offer const& offer)
{
    if (!m_channel)
        return fail("the clipboard owner was given an offer already");
    auto answer = exchange(m_channel.get(), encode_offer(offer));
    m_channel.reset();
    reap();

    if (!answer)
        return std::unexpected(std::move(answer).error());
    if (*answer == "Y")
        return {};
    if (answer->starts_with("N"))
        return fail(answer->substr(1));
    return fail("the clipboard owner ended without an answer");
}

Result<> StartedOwner::publish(Offer const& offer)
{
    auto result = hand_over(offer);
    // The owner reports after taking the selection, so a failure either happened before
    // that or left an owner that exits on its failed report. Giving the selection to
    // nobody then removes the previous content too, as a failed copy should.
    if (!result)
        clear();
    return result;
}

Result<> publish(Offer const& offer, OwnerCommand const& owner)
{
    auto started = StartedOwner::start(owner);
    if (!started) {
        clear();
        return std::unexpected(std::move(started).error());
    }
    return started->publish(offer);
}

}
