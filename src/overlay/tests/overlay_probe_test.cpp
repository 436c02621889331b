// The overlay end to end: a real overlay process on a private X server, driven with xdotool
// as a user would, printing the outcome it decided.

#include "support/support.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using velmox::test::TempDir;
using velmox::test::XServer;

// One run of the probe program; killed and reaped if the test leaves before it ends.
class Probe {
public:
    Probe(XServer const& server, TempDir const& home, char const* mode)
        : m_ready(m_dir / "ready")
    {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            std::string_view entry(*variable);
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("HOME="))
                environment.emplace_back(entry);
        }
        environment.push_back("DISPLAY=" + server.display());
        environment.push_back("HOME=" + home.path().string());
        environment.push_back("NO_AT_BRIDGE=1");
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::string program = VELMOX_OVERLAY_PROBE;
        std::string ready = m_ready.string();
        std::vector<char*> argv { program.data(), const_cast<char*>(mode), ready.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (m_dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = -1;
    }

    ~Probe()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    Probe(Probe const&) = delete;
    Probe& operator=(Probe const&) = delete;

    // The file the probe creates, or the test creates for it, beside READY_FILE ("stopped", "done").
    std::filesystem::path marker(std::string_view name) const { return m_ready.string() + "." + std::string(name); }

    // Whether the overlay came up: it covers the screen and holds the pointer and keyboard.
    bool wait_until_ready()
    {
        for (int i = 0; i < 400 && m_pid > 0; ++i) {
            if (std::filesystem::exists(m_ready))
                return true;
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    // Waits for the probe to end (killing it after half a minute) and collects its output.
    velmox::test::ProcessResult finish()
    {
        for (int i = 0; i < 1200 && m_pid > 0; ++i) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(25ms);
        }
        velmox::test::ProcessResult result;
        result.status = m_pid > 0 ? -1 : WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
        result.out = velmox::test::read_file(m_dir / "out");
        result.err = velmox::test::read_file(m_dir / "err");
        return result;
    }

private:
    TempDir m_dir;
    std::filesystem::path m_ready;
    pid_t m_pid = -1;
    int m_status = 0;
};

class OverlayProbeTest : public ::testing::Test {
protected:
    void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        auto result = velmox::test::run_process(arguments, { .environment = { { "DISPLAY", server.display() } } });
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // Small enough that grabbing and painting the screen costs little.
    XServer server = XServer::start({ .width = 1024, .height = 768 });
    TempDir home;
};

TEST_F(OverlayProbeTest, DragSelectsTheRectangleToCapture)
{
    Probe probe(server, home, "decide");
    ASSERT_TRUE(probe.wait_until_ready()) << probe.finish().err;
    xdotool({ "mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180", "mousemove", "300", "250", "mouseup", "1" });
    auto result = probe.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "action 4 rect 100 100 200 150\nwindow - title - app -\n");
}

TEST_F(OverlayProbeTest, SecondOverlayFindsTheFirstActive)
{
    Probe first(server, home, "decide");
    ASSERT_TRUE(first.wait_until_ready()) << first.finish().err;
    Probe second(server, home, "decide");
    auto refused = second.finish();
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "error: another Velmox capture or recording overlay is already active\n");
    EXPECT_EQ(refused.out, "");

    auto support = std::filesystem::status(home.path() / "Library" / "Application Support" / "Velmox");
    EXPECT_EQ(support.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all) << "private to the user";

    // The first overlay carries on undisturbed.
    xdotool({ "mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "250", "mouseup", "1" });
    auto result = first.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("action 4 rect 100 100 200 150\n")) << result.out;
}

TEST_F(OverlayProbeTest, EscapeCancels)
{
    Probe probe(server, home, "decide");
    ASSERT_TRUE(probe.wait_until_ready()) << probe.finish().err;
    xdotool({ "key", "Escape" });
    auto result = probe.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("action 2 ")) << result.out;
}

TEST_F(OverlayProbeTest, TabThenReturnPicksTheWindow)
{
    // A plain top-level window of another client, with a title and an application class.
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 200, 400, 300, 0, 0, 0x336699);
    XStoreName(display, window, "Fixture <b>window</b>");
    XClassHint hint { const_cast<char*>("fixture"), const_cast<char*>("FixtureApp") };
    XSetClassHint(display, window, &hint);
    XMapWindow(display, window);
    XSync(display, False);

    Probe probe(server, home, "decide");
    ASSERT_TRUE(probe.wait_until_ready()) << probe.finish().err;
    xdotool({ "key", "Tab", "Return" });
    auto result = probe.finish();
    XCloseDisplay(display);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, fmt::format("action 4 rect 300 200 400 300\nwindow {} title Fixture <b>window</b> app FixtureApp\n", window));
}

// Whether another client holds a passive grab of Escape on the root window: a grab of our own
// then fails with BadAccess. The server is held meanwhile: an overlay taking Escape while our
// probing grab stood would itself be refused, and the recording would lose its stop key.
bool escape_taken(Display* display)
{
    static int failure = 0;
    failure = 0;
    auto const previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        failure = error->error_code;
        return 0;
    });
    KeyCode const escape = XKeysymToKeycode(display, XK_Escape);
    XGrabServer(display);
    XGrabKey(display, escape, 0, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    bool const taken = failure == BadAccess;
    if (!taken)
        XUngrabKey(display, escape, 0, DefaultRootWindow(display));
    XUngrabServer(display);
    XSync(display, False);
    XSetErrorHandler(previous);
    return taken;
}

// A focused window of another client, and the keys it was sent.
class KeyWindow {
public:
    explicit KeyWindow(Display* display)
        : m_display(display)
    {
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 500, 200, 150, 0, 0, 0x996633);
        XSelectInput(display, m_window, KeyPressMask);
        XMapWindow(display, m_window);
        XSync(display, False);
    }

    // Gives it the keyboard focus, as clicking it would.
    void focus()
    {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    // Whether an Escape press reached the window within five seconds.
    bool received_escape()
    {
        for (int i = 0; i < 200; ++i) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape)
                    return true;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

private:
    Display* m_display;
    Window m_window = 0;
};

// While recording the overlay lets the pointer and the keyboard through, except for the keys
// that stop it; once stopped, Escape reaches the user's windows again though the toolbar is
// still up.
TEST_F(OverlayProbeTest, EscapeAndCtrlWStopARecordingAndThenGoBackToTheWindows)
{
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    KeyWindow window(display);
    for (auto const* key : { "Escape", "ctrl+w", "ctrl+Escape" }) {
        Probe probe(server, home, "record");
        ASSERT_TRUE(probe.wait_until_ready()) << probe.finish().err;
        xdotool({ "mousemove", "100", "100", "mousedown", "1", "mousemove", "250", "200", "mousemove", "400", "300", "mouseup", "1" });
        xdotool({ "key", "r" });
        bool taken = false;
        for (int i = 0; i < 400 && !taken; ++i) {
            std::this_thread::sleep_for(25ms);
            taken = escape_taken(display);
        }
        ASSERT_TRUE(taken) << key << " " << probe.finish().err;
        window.focus();
        xdotool({ "key", key });
        bool stopped = false;
        for (int i = 0; i < 400 && !(stopped = std::filesystem::exists(probe.marker("stopped"))); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(stopped) << key;
        EXPECT_FALSE(escape_taken(display)) << key;
        xdotool({ "key", "Escape" });
        EXPECT_TRUE(window.received_escape()) << key;
        velmox::test::write_file(probe.marker("done"), "");
        auto result = probe.finish();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "action 0 rect 100 100 300 200\nwindow - title - app -\nstopped action 2\n") << key;
    }
    XCloseDisplay(display);
}

TEST_F(OverlayProbeTest, CountdownWaitsItsSeconds)
{
    Probe probe(server, home, "keep");
    ASSERT_TRUE(probe.wait_until_ready()) << probe.finish().err;
    xdotool({ "mousemove", "100", "100", "mousedown", "1", "mousemove", "300", "250", "mouseup", "1" });
    auto started = std::chrono::steady_clock::now();
    xdotool({ "key", "t" });
    auto result = probe.finish();
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "action 4 rect 100 100 200 150\nwindow - title - app -\n");
    // Not a speed limit: the capture must not come before its three seconds are up.
    EXPECT_GE(waited, 3s);
}

}
