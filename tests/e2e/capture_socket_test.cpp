// The capture socket as the MCP server meets it: `velmox agent` on a private X server
// serves it, and the test plays the client by writing request lines and reading answers.

#include "core/json/base64.hpp"
#include "core/library/library.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/core.h>
#include <functional>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until the condition holds or the limit runs out. The condition is tested before the clock,
// so one that is already true succeeds without sleeping, and a false return means that the
// deadline had passed after a failed test.
bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = 30s)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Returns a connected descriptor that the caller must close, or -1. It uses no gtest macros, so
// the forked peer in the last test can call it as well as ask().
int connect_to(fs::path const& path)
{
    auto const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // snprintf bounds the copy to the fixed array and ends it with a zero byte, which a plain copy
    // of a long path would not do.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one line and reads the answer until the agent closes the connection.
std::string ask(fs::path const& path, std::string const& line)
{
    auto const fd = connect_to(path);
    if (fd < 0)
        return "could not connect";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

// Builds a request by pasting the path into JSON without escaping, so the path must hold no quotes
// or backslashes. The line feed ends the request.
std::string still_line(fs::path const& output, std::string_view rect = "0,0,100,100")
{
    return fmt::format(R"({{"kind":"still","rect":"{}","include_cursor":false,"output":"{}"}})", rect, output.string()) + "\n";
}

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(fs::path const& path)
{
    auto const bytes = velmox::test::read_file(path);
    // A PNG starts with an 8-byte signature, then 4 bytes of chunk length and 4 of chunk type.
    // Width therefore sits at byte 16 and height at 20, and 24 bytes are needed to read both. A
    // short or foreign file yields 0 by 0.
    if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG")
        return { 0, 0 };
    // PNG numbers are big-endian: the bytes 0, 0, 3, 32 give 3 * 256 + 32 = 800. The cast to an
    // unsigned byte comes first because a signed char of 128 or more would otherwise spread its
    // sign over the higher bits.
    auto number = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
            | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return { number(16), number(20) };
}

// Gives each test its own display, home, session bus and output folder. TearDown runs before these
// members are destroyed, so an agent that is still running is killed while its surroundings exist.
class CaptureSocketTest : public ::testing::Test {
protected:
    velmox::test::XServer server = velmox::test::XServer::start({ .width = 800, .height = 600 });
    velmox::test::TempHome home;
    velmox::test::PrivateSessionBus bus;
    velmox::test::TempDir folder;
    pid_t agent = -1;

    void TearDown() override
    {
        // The check matters because kill with -1 would signal every process this user may signal.
        if (agent > 0) {
            ::kill(agent, SIGKILL);
            ::waitpid(agent, nullptr, 0);
        }
    }

    // Where this test computes the agent's socket to be, from the executable's real path.
    fs::path socket_path() const
    {
        // The name depends on the path with symbolic links resolved; canonical throws if the
        // executable does not exist.
        auto const executable = fs::canonical(velmox::test::velmox_executable()).string();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_Digest(executable.data(), executable.size(), digest, &length, EVP_sha256(), nullptr);
        // Twelve digest bytes are 96 bits, which base64url writes as 16 characters without
        // padding. That keeps the file name short, as socket addresses have little room.
        auto const id = velmox_core::json::encode_base64url(std::span<std::uint8_t const>(digest, 12));
        return home.support_directory() / fmt::format("capture-{}.sock", id);
    }

    void start_agent()
    {
        // Counts the ready lines in the whole log. One test starts several agents in the same
        // home, so a line from an earlier agent may still be there.
        auto const ready_lines = [&] {
            auto const text = logged();
            std::size_t count = 0;
            for (auto at = text.find("Velmox agent ready: "); at != std::string::npos; at = text.find("Velmox agent ready: ", at + 1))
                ++count;
            return count;
        };
        // Taken before the spawn, so that a fast agent's line is not counted as an old one. With
        // one line already logged, the wait below ends at two.
        auto const earlier = ready_lines();
        auto const program = velmox::test::velmox_executable().string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        ASSERT_EQ(velmox::test::spawn_program(agent, { program, "agent" },
                      { { "DISPLAY", server.display() }, { "DBUS_SESSION_BUS_ADDRESS", bus.address() }, { "NO_AT_BRIDGE", "1" },
                          { "VELMOX_LOG", "info" } },
                      actions, attributes),
            0);
        // Returning from here means that the agent has reported itself ready; a failure prints the
        // log, since the agent's own output goes to /dev/null.
        ASSERT_TRUE(eventually([&] { return ready_lines() > earlier; })) << logged();
    }

    // Returns the exit code, or 128 plus the signal number if a signal ended the agent: death by
    // SIGTERM, which is 15, gives 143.
    int stop_agent()
    {
        ::kill(agent, SIGTERM);
        int status = 0;
        // WNOHANG keeps each waitpid from blocking, so the time limit of eventually() applies.
        eventually([&] { return ::waitpid(agent, &status, WNOHANG) == agent; });
        // A reaped process ID can be given to another process, so TearDown must not signal it.
        agent = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string logged() const
    {
        // Before the first agent has run there may be no log; an empty string then makes the ready
        // count zero.
        auto const file = home.path() / "Library" / "Logs" / "Velmox" / "velmox.log";
        return fs::exists(file) ? velmox::test::read_file(file) : std::string();
    }
};

TEST_F(CaptureSocketTest, CapturesOneAtATimeThroughTheAgent)
{
    start_agent();
    auto const socket = socket_path();
    // Polling frees the test from any assumption about whether the socket or the ready line comes
    // first.
    ASSERT_TRUE(eventually([&] { return fs::exists(fs::symlink_status(socket)); })) << logged();
    EXPECT_EQ(fs::status(home.support_directory()).permissions() & fs::perms::mask, fs::perms::owner_all);
    EXPECT_EQ(fs::symlink_status(socket).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);

    auto const still = folder / "still.png";
    EXPECT_EQ(ask(socket, still_line(still)), "{\"error\":null}\n") << logged();
    EXPECT_EQ(png_size(still), (std::pair<std::uint32_t, std::uint32_t>(100, 100)));
    {
        // The entry must exist by the time the answer arrives, as nothing waits for it here. The
        // inner scope destroys the library object before the next request.
        auto library = velmox_core::library::Library::open();
        ASSERT_TRUE(library) << library.error().full();
        EXPECT_EQ(library->entries.size(), 1u);
    }
    // The agent never writes over a file: the caller would read it as the capture.
    EXPECT_EQ(ask(socket, still_line(still)), fmt::format("{{\"error\":\"capture destination already exists: {}\"}}\n", still.string()));

    auto const clip = folder / "clip.mp4";
    std::string video_answer;
    // ask() blocks until the agent closes the connection, so the clip needs its own thread. Its
    // answer is read after join(), which makes the access free of a race.
    std::thread video([&] {
        video_answer = ask(socket,
            fmt::format(R"({{"kind":"video","rect":"0,0,160,120","duration_seconds":3,"fps":30,"include_cursor":false,"capture_audio":false,"output":"{}"}})",
                clip.string())
                + "\n");
    });
    // Without this wait the still below could arrive first and be accepted, and the video would be
    // the one refused.
    ASSERT_TRUE(eventually([&] { return logged().contains("started Velmox Record child process group"); })) << logged();
    EXPECT_EQ(ask(socket, still_line(folder / "busy.png")),
        "{\"error\":\"Velmox is already capturing for another MCP call; retry after it finishes\"}\n");
    video.join();
    EXPECT_EQ(video_answer, "{\"error\":null}\n") << logged();
    EXPECT_GT(fs::file_size(clip), 0u);
    EXPECT_FALSE(fs::exists(folder / "busy.png"));
    EXPECT_EQ(ask(socket, still_line(folder / "after.png")), "{\"error\":null}\n") << logged();

    EXPECT_EQ(stop_agent(), 0);
    // An orderly stop removes the socket as well as exiting with 0.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

TEST_F(CaptureSocketTest, AnythingButAnEarlierSocketKeepsTheServerDown)
{
    auto const socket = socket_path();
    // The obstacle is made before any agent has run, so the directory that holds it must be made
    // here.
    fs::create_directories(home.support_directory());
    struct Case {
        std::string_view name;
        std::function<void()> make;
    };
    Case const cases[] = {
        { "file", [&] { velmox::test::write_file(socket, ""); } },
        { "directory", [&] { fs::create_directory(socket); } },
        { "link", [&] { fs::create_symlink(folder / "elsewhere", socket); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        start_agent();
        EXPECT_TRUE(logged().contains(fmt::format("MCP capture delegation is unavailable: refusing to replace an unexpected capture endpoint: {}",
            socket.string())))
            << logged();
        // Stopped at once, perhaps before its signal handlers are in place: only the
        // endpoint left in place matters here.
        stop_agent();
        // The link's target does not exist, so the check must look at the link itself; following
        // it would report nothing there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));
        fs::remove_all(socket);
    }
}

TEST_F(CaptureSocketTest, APeerOfAnotherUserIsClosedWithoutAnAnswer)
{
    // Changing to another user ID needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    start_agent();
    auto const socket = socket_path();
    ASSERT_TRUE(eventually([&] { return fs::exists(fs::symlink_status(socket)); })) << logged();
    // Open the way to the socket, which the modes would otherwise close to other users.
    for (auto directory = socket.parent_path(); directory != home.path().parent_path(); directory = directory.parent_path())
        ::chmod(directory.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);

    auto const line = still_line(folder / "other.png");
    auto const peer = ::fork();
    ASSERT_GE(peer, 0);
    // The child leaves through _exit on each path, so it runs neither gtest's reporting nor the
    // fixture's destructors, which belong to the parent. Its code names the step that failed: 2
    // for the identity change, 3 for the connection, 4 for an unexpected read result.
    if (peer == 0) {
        // The group goes first, because once the user ID is no longer root the process may not
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        auto const fd = connect_to(socket);
        if (fd < 0)
            ::_exit(3);
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char byte = 0;
        // The end of the stream, or a reset for the request left unread: never an answer.
        auto const got = ::recv(fd, &byte, 1, 0);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The peer can see its connection close before the agent has written the log line, hence the
    // polling.
    ASSERT_TRUE(eventually([&] { return logged().contains("could not serve local capture request: capture peer must be the same local user"); }))
        << logged();
    EXPECT_FALSE(fs::exists(folder / "other.png"));
    EXPECT_EQ(stop_agent(), 0);
}

}
