/*
 * Starts real capture servers on a socket in a temporary folder and talks to them as a client
 * would. Well-formed requests go through request_capture_at, and a raw connection sends what that
 * function would refuse to send. The server calls back into the fixture for the screen permission
 * and for the capture itself, so a test can change either between requests. The tests cover who
 * may own the socket's path, the order of the checks before a capture, the limit of one capture at
 * a time, and recovery after silent clients and hung children.
 */
#include "app/agent/children.hpp"
#include "app/automation/server.hpp"
#include "support/support.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmox::automation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Still = CaptureRequest::Still;

fs::perms permissions(fs::path const& path)
{
    // Looks at the entry itself and does not follow a link. The mask also keeps the set-id and
    // sticky bits, so comparing for equality shows that those are clear too.
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// A connection of the test's own, speaking raw bytes.
class RawClient {
public:
    explicit RawClient(fs::path const& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Cuts a path that is too long to the size of the field and ends it with a zero byte; the
        // connection would then fail and be reported below.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~RawClient() { ::close(m_fd); }
    // Sends the bytes and ends the stream in this direction.
    void send(std::string_view bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where a SIGPIPE would
        // end the whole test program. The shutdown that follows lets the server see the end of a
        // message without a newline, while the answer can still come back.
        EXPECT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(m_fd, SHUT_WR);
    }
    // Everything until the server closes the connection.
    std::string answer()
    {
        std::string bytes;
        char buffer[4096];
        ssize_t got = 0;
        // Returns when the server closes its end, so a server that kept the connection open would
        // hang the test here.
        while ((got = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        return bytes;
    }

private:
    int m_fd = -1;
};

// A socket file of this user at the path, left behind like an ended agent's.
void leave_socket(fs::path const& path)
{
    auto const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Binding creates the file, and closing the descriptor does not remove it. What stays behind
    // is a socket that nothing listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class CaptureServerTest : public ::testing::Test {
protected:
    // The order of these members matters: support is built from folder, and socket from support.
    test::TempDir folder;
    fs::path const support = folder / "support";
    fs::path const socket = support / "capture-test.sock";
    bool screen_readable = true;
    // Atomic because the callback runs on another thread than the test that reads the count.
    std::atomic<int> calls = 0;
    // What the capture does; by default it writes its output.
    std::function<Result<>(CaptureRequest const&, std::vector<std::string> const&)> capture = [](CaptureRequest const& request, auto const&) {
        test::write_file(request.output(), "png");
        return Result<> {};
    };

    Result<CaptureServer> start()
    {
        // Looks up capture at the moment of the call, so a test may replace it after the server
        // has started. The callback holds a plain pointer to the fixture, so a server has to be
        // gone before the fixture is; the tests keep it in a local variable for that.
        auto callback = std::make_shared<CaptureCallback const>([this](CaptureRequest const& request, std::vector<std::string> const& arguments) {
            ++calls;
            return capture(request, arguments);
        });
        return CaptureServer::start({ socket, std::move(callback), [this] { return screen_readable; } });
    }

    CaptureRequest still(std::string_view name) const { return { Still { "0,0,100,100", false, (folder / name).string() } }; }

    static std::string error_of(Result<> const& result) { return result ? std::string("success") : result.error().full(); }
};

// The start of the message when nothing answers at the socket. The system's own reason follows
// after a colon.
constexpr std::string_view not_running = "Velmox is not running for this MCP executable. Open the matching Velmox app yourself from your "
                                         "desktop's application launcher, then retry. MCP uses that app's Screen Recording permission, "
                                         "not the agent harness's; it will not launch a harness-owned capture process";

TEST_F(CaptureServerTest, ServesAPrivateSocketAndRemovesItWhenDropped)
{
    fs::create_directories(support);
    // Starts from mode 0755 to show that the server narrows an existing folder to its owner. The
    // leftover socket must be replaced, not taken for a running server.
    fs::permissions(support, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    leave_socket(socket);
    {
        auto server = start();
        ASSERT_TRUE(server) << server.error().full();
        EXPECT_EQ(permissions(support), fs::perms::owner_all);
        EXPECT_EQ(permissions(socket), fs::perms::owner_read | fs::perms::owner_write);
        // The descriptors of the listener and its connections stay out of every child.
        EXPECT_EQ(error_of(request_capture_at(socket, still("a.png"))), "success");
        EXPECT_EQ(test::read_file(folder / "a.png"), "png");
    }
    // The block above ended the server's life, and with it the socket file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    auto const after = request_capture_at(socket, still("b.png"));
    EXPECT_EQ(error_of(after), fmt::format("{}: No such file or directory", not_running));
    EXPECT_FALSE(fs::exists(folder / "b.png"));
}

TEST_F(CaptureServerTest, RefusesToReplaceAnythingButItsOwnSocket)
{
    fs::create_directories(support);
    struct Case {
        std::string_view name;
        std::function<void()> make;
    };
    Case const cases[] = {
        { "file", [&] { test::write_file(socket, "x"); } },
        { "directory", [&] { fs::create_directory(socket); } },
        { "link", [&] { fs::create_symlink(folder / "elsewhere.sock", socket); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        auto const server = start();
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error().full(), fmt::format("refusing to replace an unexpected capture endpoint: {}", socket.string()));
        // The link points at nothing, so a check that followed it would report false even though
        // the link is still there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));
        fs::remove_all(socket);
    }

    // The support directory itself must not be a link, even to a directory of this user.
    fs::remove(support);
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", support);
    auto const linked = start();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().full(), "Velmox application support must be an owned, non-symlink directory");

    // The name alone has 120 characters, more than a Unix socket address can hold. The two
    // callbacks can be null here because starting is expected to fail before a request could
    // arrive.
    auto const long_path = CaptureServer::start({ folder / std::string(120, 'a') / "capture.sock", nullptr, nullptr });
    ASSERT_FALSE(long_path);
    EXPECT_EQ(long_path.error().full(), "could not bind Velmox's capture endpoint: path must be shorter than SUN_LEN");
}

TEST_F(CaptureServerTest, AnswersEveryRequestWithItsOutcome)
{
    auto server = start();
    ASSERT_TRUE(server) << server.error().full();
    test::write_file(folder / "taken.png", "old");

    struct Case {
        std::string_view name;
        std::string line;
        std::function<void()> arrange;
        std::string_view answer;
        // How often the capture must have run. Zero shows that the request was refused before it
        // reached the callback.
        int calls;
    };
    std::string const request_line = fmt::format(R"({{"kind":"still","rect":"0,0,10,10","include_cursor":false,"output":"{}"}})", (folder / "new.png").string()) + "\n";
    // The third row is invalid and also lacks the permission, and the invalid request is what gets
    // reported. The row that writes the file comes last because it creates new.png, and a later
    // row with the same request would find its destination taken. Rows with an empty answer have a
    // path in their message and are compared by name in the loop.
    Case const cases[] = {
        { "bad json", "nope\n", [] {}, R"({"error":"invalid capture message: expected ident at line 1 column 2"})", 0 },
        { "no newline", "{}", [] {}, R"({"error":"invalid or oversized capture message"})", 0 },
        { "invalid request before the permission", R"({"kind":"still","rect":"0,0,10,10","include_cursor":false,"output":"a.png"})" "\n",
            [&] { screen_readable = false; }, R"({"error":"capture destination must be an absolute .png path"})", 0 },
        { "no permission", request_line, [&] { screen_readable = false; },
            "{\"error\":\"Velmox's Screen Recording permission is unavailable. Open the running Velmox app's Settings > Setup and allow "
            "access; do not grant the MCP harness permission: Screen Recording is off. Open Velmox Settings > Setup and choose \u201cAllow "
            "access\u201d before capturing.\"}",
            0 },
        { "existing output", fmt::format(R"({{"kind":"still","rect":"0,0,10,10","include_cursor":false,"output":"{}"}})", (folder / "taken.png").string()) + "\n",
            [] {}, "", 0 },
        { "the child fails", request_line, [&] { capture = [](auto const&, auto const&) -> Result<> { return fail("Velmox capture failed (exit status: 1): no display"); }; },
            R"({"error":"Velmox capture failed (exit status: 1): no display"})", 1 },
        { "the child writes nothing", request_line, [&] { capture = [](auto const&, auto const&) { return Result<> {}; }; },
            "", 1 },
        { "the child writes the file", request_line, [] {}, R"({"error":null})", 1 },
    };
    auto const write_output = capture;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous row arranged; it has to come before arrange(), which sets up
        // this one.
        screen_readable = true;
        capture = write_output;
        calls = 0;
        c.arrange();
        RawClient client(socket);
        client.send(c.line);
        auto const answer = client.answer();
        if (c.name == "existing output")
            EXPECT_EQ(answer, fmt::format(R"({{"error":"capture destination already exists: {}"}})", (folder / "taken.png").string()) + "\n");
        else if (c.name == "the child writes nothing")
            EXPECT_EQ(answer, fmt::format(R"({{"error":"Velmox capture did not write {}"}})", (folder / "new.png").string()) + "\n");
        else
            EXPECT_EQ(answer, std::string(c.answer) + "\n");
        EXPECT_EQ(calls, c.calls);
    }
    EXPECT_EQ(test::read_file(folder / "taken.png"), "old");
}

TEST_F(CaptureServerTest, OneCaptureAtATime)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    auto const write_output = capture;
    // Holds the first capture open until the test releases it, so the second request is certain to
    // arrive while the first is running.
    capture = [&](CaptureRequest const& request, std::vector<std::string> const& arguments) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return write_output(request, arguments);
    };
    auto server = start();
    ASSERT_TRUE(server) << server.error().full();

    Result<> first;
    // Needs its own thread because the request returns only when its capture has finished.
    std::thread running([&] { first = request_capture_at(socket, still("first.png")); });
    {
        std::unique_lock lock(mutex);
        // Without this wait the second request could reach the server first and be the one that
        // runs.
        changed.wait(lock, [&] { return started; });
    }
    // The refusal has to come at once. If the server queued the request, this call would wait for
    // a release that is set only further down.
    EXPECT_EQ(error_of(request_capture_at(socket, still("second.png"))), "Velmox is already capturing for another MCP call; retry after it finishes");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Joining comes before reading the first result, which the other thread writes.
    running.join();
    EXPECT_EQ(error_of(first), "success");
    EXPECT_EQ(error_of(request_capture_at(socket, still("third.png"))), "success");
    EXPECT_FALSE(fs::exists(folder / "second.png"));
}

TEST_F(CaptureServerTest, APeerThatSendsNothingIsAnsweredAfterFiveSeconds)
{
    auto server = start();
    ASSERT_TRUE(server) << server.error().full();
    auto const began = std::chrono::steady_clock::now();
    RawClient silent(socket);
    // The text is the system's message for EAGAIN, the error a receive gives when its timeout runs
    // out.
    EXPECT_EQ(silent.answer(), "{\"error\":\"Resource temporarily unavailable\"}\n");
    // The bound is a little under five seconds to leave room for the timer's precision.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 4900ms);
    // The flag is free again.
    EXPECT_EQ(error_of(request_capture_at(socket, still("after.png"))), "success");
}

TEST_F(CaptureServerTest, AHungCaptureIsEndedAndTheNextOneRuns)
{
    // A stand-in for the executable: it ignores SIGTERM while a marker exists, else writes
    // its last argument, the output.
    auto const stub = folder / "velmox";
    auto const marker = folder / "hang";
    // The empty loop leaves the last argument in $last. With the marker present the script ignores
    // SIGTERM and never ends by itself, so nothing short of SIGKILL stops it. It first writes its
    // process number next to the marker for the check below.
    test::write_file(stub, fmt::format("#!/bin/sh\nfor last; do :; done\nif [ -e '{}' ]; then trap '' TERM; echo $$ > '{}.pid'; "
                                       "while :; do sleep 0.1; done; fi\nprintf png > \"$last\"\n",
                               marker.string(), marker.string()));
    fs::permissions(stub, fs::perms::owner_all);
    test::write_file(marker, "");
    auto state = std::make_shared<agent::AgentState>(stub);
    capture = [state](CaptureRequest const&, std::vector<std::string> const& arguments) {
        // The limit of one second stands in for the much longer one a real capture gets, which
        // keeps the test short.
        return agent::run_delegated_capture(*state, agent::AgentAction::Capture, arguments, 1s);
    };
    auto server = start();
    ASSERT_TRUE(server) << server.error().full();

    EXPECT_EQ(error_of(request_capture_at(socket, still("hung.png"))), "Velmox capture timed out after 1 s");
    auto const hung = std::stoi(test::read_file(folder / "hang.pid"));
    // Signal 0 delivers nothing and just asks whether the process exists. A child that was killed
    // but not yet waited for would still be found, so a failure here shows that it was also
    // reaped.
    EXPECT_NE(::kill(hung, 0), 0);
    EXPECT_TRUE(state->children.empty());

    // Without the marker the same script writes its output, which shows that the server takes
    // requests again after the timeout.
    fs::remove(marker);
    EXPECT_EQ(error_of(request_capture_at(socket, still("next.png"))), "success");
    EXPECT_EQ(test::read_file(folder / "next.png"), "png");
}

// Nothing exists at this path, yet the message is about fps and not about a missing server, so the
// request's rules are checked first.
TEST(CaptureClient, RefusesABadRequestWithoutConnecting)
{
    auto const refused = request_capture_at("/nonexistent/capture.sock", { CaptureRequest::Video { "0,0,1,1", 1, 0, false, false, "/tmp/a.mp4" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "fps must be between 1 and 120");
}

// A still gets 120 + 10 = 130 seconds, and a clip of 10 seconds gets 130 + 10 = 140.
TEST(CaptureServerLimit, IsTheClientsWaitAndTenSeconds)
{
    EXPECT_EQ(capture_time_limit({ Still { "0,0,1,1", false, "/tmp/a.png" } }), 130s);
    EXPECT_EQ(capture_time_limit({ CaptureRequest::Video { "0,0,1,1", 10, 30, false, false, "/tmp/a.mp4" } }), 140s);
}

}
}
