// The root command as a user runs it: `velmox` shows the overlay on a private X server, the
// test drags and presses keys with xdotool, and the capture is delivered, reviewed or not.

#include "core/encode/still.hpp"
#include "core/image.hpp"
#include "core/library/library.hpp"
#include "fixtures/scroll_page_content.hpp"
#include "support/support.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include "editor_window.hpp"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fmt/core.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmox::test::ProcessResult;
using velmox::test::RunOptions;
using velmox::test::TempDir;

// A program run on a thread of its own while the test drives the screen; collected by finish().
class Running {
public:
    Running(std::vector<std::string> argv, RunOptions options)
        : m_thread([this, argv = std::move(argv), options = std::move(options)] {
            m_result = velmox::test::run_process(argv, options);
            m_done = true;
        })
    {
    }
    ~Running()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Running(Running const&) = delete;
    Running& operator=(Running const&) = delete;

    bool done() const { return m_done; }
    ProcessResult finish()
    {
        m_thread.join();
        return m_result;
    }

private:
    std::atomic<bool> m_done = false;
    ProcessResult m_result;
    std::thread m_thread; // last: it writes the members above
};

// The scroll-page fixture program, ended by its process id.
class ScrollPage {
public:
    ScrollPage(std::string const& display, int x, int y, int width, int height, int content_rows)
    {
        std::vector<std::string> arguments { "env", "DISPLAY=" + display, "GDK_BACKEND=x11", "GTK_THEME=Adwaita",
            "NO_AT_BRIDGE=1", VELMOX_SCROLL_PAGE_FIXTURE };
        for (int value : { x, y, width, height, content_rows, 0 })
            arguments.push_back(std::to_string(value));
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&m_pid, "env", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ScrollPage()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ScrollPage(ScrollPage const&) = delete;
    ScrollPage& operator=(ScrollPage const&) = delete;

    // Whether the page has been drawn.
    bool wait_until_ready() const
    {
        for (int i = 0; i < 800 && m_pid > 0; ++i) {
            if (velmox::test::read_file(m_out).starts_with("ready "))
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

private:
    TempDir m_dir;
    fs::path m_out = m_dir / "out";
    pid_t m_pid = -1;
};

// The saved file's pixels as 8-bit RGBA, whatever the encoder chose to write.
velmox_core::Image read_png(fs::path const& path)
{
    auto const bytes = velmox::test::read_file(path);
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), &spng_ctx_free);
    spng_ihdr header {};
    std::size_t size = 0;
    if (!context || spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0
        || spng_get_ihdr(context.get(), &header) != 0 || spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0)
        throw std::runtime_error("not a PNG: " + path.string());
    auto image = velmox_core::Image::blank(header.width, header.height);
    if (size != image.pixels.size() || spng_decode_image(context.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, 0) != 0)
        throw std::runtime_error("could not decode " + path.string());
    return image;
}

std::size_t library_entries()
{
    auto library = velmox_core::library::Library::open();
    if (!library)
        throw std::runtime_error(library.error().full());
    return library->entries.size();
}

std::vector<fs::path> pictures_under(fs::path const& directory)
{
    std::vector<fs::path> found;
    for (auto const& entry : fs::recursive_directory_iterator(directory))
        if (entry.path().extension() == ".png")
            found.push_back(entry.path());
    return found;
}

class InteractiveCaptureTest : public ::testing::Test {
protected:
    // Small, so that grabbing and painting the screen costs little.
    velmox::test::XServer server = velmox::test::XServer::start({ .width = 800, .height = 600 });
    velmox::test::TempHome home;
    TempDir folder;
    Display* x = XOpenDisplay(server.display().c_str());

    void TearDown() override
    {
        if (x)
            XCloseDisplay(x);
    }

    // A process that no coding agent started, on the private server, with a zenity first on
    // PATH that shows no alert for the failures tested on purpose.
    RunOptions options()
    {
        velmox::test::write_file(folder / "bin" / "zenity", "#!/bin/sh\nexit 0\n");
        fs::permissions(folder / "bin" / "zenity", fs::perms::owner_all);
        char const* path = std::getenv("PATH");
        return { .environment = { { "DISPLAY", server.display() }, { "NO_AT_BRIDGE", "1" },
                     { "PI_SESSION_ID", std::nullopt }, { "PI_CODING_AGENT_SESSION_DIR", std::nullopt },
                     { "PATH", (folder / "bin").string() + ":" + (path ? path : "/usr/bin:/bin") } },
            .stderr_to_file = true,
            .timeout_seconds = 60 };
    }

    std::unique_ptr<Running> velmox(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), velmox::test::velmox_executable().string());
        return std::make_unique<Running>(std::move(arguments), options());
    }

    void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        auto result = velmox::test::run_process(arguments, { .environment = { { "DISPLAY", server.display() } }, .timeout_seconds = 30 });
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // Whether another client holds the pointer and the keyboard: the overlay is up and
    // listening. A grab that succeeds is given back at once.
    bool input_held()
    {
        Window root = DefaultRootWindow(x);
        if (XGrabPointer(x, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess) {
            XUngrabPointer(x, CurrentTime);
            XSync(x, False);
            return false;
        }
        if (XGrabKeyboard(x, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
            XUngrabKeyboard(x, CurrentTime);
            XSync(x, False);
            return false;
        }
        return true;
    }

    bool wait_for_overlay(Running const& running)
    {
        for (int i = 0; i < 800 && !running.done(); ++i) {
            if (input_held())
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    void drag(int x0, int y0, int x1, int y1)
    {
        xdotool({ "mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
            std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "mousemove", std::to_string(x1),
            std::to_string(y1), "mouseup", "1" });
    }

    // A drag with Super (the overlay's Control) held keeps the selection on the overlay for a key to decide.
    void drag_keeping(int x0, int y0, int x1, int y1)
    {
        xdotool({ "keydown", "super" });
        drag(x0, y0, x1, y1);
        xdotool({ "keyup", "super" });
    }

    // A plain window of one colour at root (x, y).
    void solid_window(int left, int top, int width, int height, unsigned long rgb)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = rgb;
        Window window = XCreateWindow(x, DefaultRootWindow(x), left, top, unsigned(width), unsigned(height), 0,
            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapWindow(x, window);
        XSync(x, False);
    }
};

TEST_F(InteractiveCaptureTest, PrintOnlyPrintsTheChosenRectangleAndCapturesNothing)
{
    ASSERT_NE(x, nullptr);
    struct Case {
        char const* name;
        bool keep;                           // drag with Control, then press `key`
        std::vector<std::string> key;
    };
    for (auto const& c : std::vector<Case> {
             { "capture on release", false, {} },
             { "record", true, { "key", "r" } },
             { "scrolling capture", true, { "key", "s" } },
         }) {
        auto running = velmox({ "--print-only" });
        ASSERT_TRUE(wait_for_overlay(*running)) << c.name << ": " << running->finish().err;
        if (c.keep) {
            drag_keeping(100, 80, 300, 230);
            xdotool(c.key);
        } else {
            drag(100, 80, 300, 230);
        }
        auto result = running->finish();
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "100,80,200,150\n") << c.name;
    }
    EXPECT_EQ(library_entries(), 0u);
}

TEST_F(InteractiveCaptureTest, InstantCaptureWithOutFilesOneEntryAndSavesIt)
{
    ASSERT_NE(x, nullptr);
    solid_window(50, 40, 400, 300, 0x336699);
    auto const out = folder / "x.png";
    auto running = velmox({ "--instant", "--out", out.string() });
    ASSERT_TRUE(wait_for_overlay(*running)) << running->finish().err;
    drag(100, 80, 300, 230);
    auto result = running->finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("captured 200×150 pt → 200×150 px (scale 1.000) in ")) << result.out;
    EXPECT_TRUE(result.out.ends_with("\nsaved " + out.string() + "\n")) << result.out;

    // The screen under the overlay, not the overlay's dimmed picture of it.
    auto image = read_png(out);
    ASSERT_EQ(image.width, 200u);
    ASSERT_EQ(image.height, 150u);
    for (auto [px, py] : { std::pair { 0u, 0u }, { 199u, 0u }, { 100u, 75u }, { 0u, 149u }, { 199u, 149u } }) {
        auto const* p = image.pixel(px, py);
        EXPECT_EQ((std::array { p[0], p[1], p[2] }), (std::array<std::uint8_t, 3> { 0x33, 0x66, 0x99 })) << px << "," << py;
    }
    EXPECT_EQ(library_entries(), 1u);
}

TEST_F(InteractiveCaptureTest, EscapeCancelsAndLeavesTheLibraryAlone)
{
    ASSERT_NE(x, nullptr);
    auto running = velmox({ "--instant", "--out", (folder / "x.png").string() });
    ASSERT_TRUE(wait_for_overlay(*running)) << running->finish().err;
    xdotool({ "key", "Escape" });
    auto result = running->finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "cancelled\n");
    EXPECT_FALSE(fs::exists(folder / "x.png"));
    EXPECT_EQ(library_entries(), 0u);
}

TEST_F(InteractiveCaptureTest, TheEditorOpensOnTheLibraryOrOnTheCapture)
{
    ASSERT_NE(x, nullptr);
    struct Case {
        std::vector<std::string> arguments;
        std::function<void()> choose;
        std::string out_end;
    };
    auto const out = folder / "x.png";
    Case const cases[] = {
        // Any option keeps a start from the bundle's executable off the agent.
        { { "--no-annotate" }, [&] { xdotool({ "key", "e" }); }, "0 save(s)\n" },
        { { "--out", out.string() }, [&] { drag(100, 80, 300, 230); },
            "closed without saving — delivering the capture as taken\nsaved " + out.string() + "\n" },
    };
    for (auto const& c : cases) {
        auto running = velmox(c.arguments);
        ASSERT_TRUE(wait_for_overlay(*running)) << running->finish().err;
        c.choose();
        auto const editor = velmox::test::wait_for_editor_window(x, [&] { return running->done(); });
        ASSERT_TRUE(editor) << running->finish().err;
        // The overlay has let go of the screen.
        EXPECT_FALSE(input_held());
        velmox::test::close_window(x, editor->window);
        auto result = running->finish();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out.ends_with(c.out_end)) << result.out;
    }
    EXPECT_TRUE(fs::exists(out));
}

// The library action keeps the command line's delivery options: what the editor saves then
// goes where --out says, as a capture's save would.
TEST_F(InteractiveCaptureTest, TheLibraryActionSavesWhereTheOptionsSay)
{
    ASSERT_NE(x, nullptr);
    // Without it the first-run checklist would cover the gallery.
    velmox::test::write_file(home.support_directory() / "config.json", R"({"onboarding":{"completed":true}})");
    {
        auto library = velmox_core::library::Library::open();
        ASSERT_TRUE(library) << library.error().full();
        auto image = velmox_core::Image::blank(120, 90);
        std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t { 200 });
        auto const png = velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png);
        ASSERT_TRUE(png);
        ASSERT_TRUE(library->add(*png, 120, 90));
    }
    auto const out = folder / "f.png";
    // The overlay, the editor and its save take most of a minute on a busy machine.
    auto slow = options();
    slow.timeout_seconds = 300;
    auto running = std::make_unique<Running>(std::vector<std::string> { velmox::test::velmox_executable().string(), "--out", out.string() }, slow);
    ASSERT_TRUE(wait_for_overlay(*running)) << running->finish().err;
    xdotool({ "key", "e" });
    auto const editor = velmox::test::wait_for_editor_window(x, [&] { return running->done(); });
    ASSERT_TRUE(editor) << running->finish().err;
    // The gallery opens with its newest card focused: Return opens it, Ctrl+S saves a copy.
    // The keys go to the window under the pointer; they are pressed again while the page is
    // still on its way, but not while the save runs, when the editor is hidden.
    auto const centre_x = std::to_string(editor->x + editor->width / 2);
    auto const centre_y = std::to_string(editor->y + editor->height / 2);
    auto const deadline = std::chrono::steady_clock::now() + 180s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
        if (!velmox::test::editor_windows(x).empty())
            xdotool({ "mousemove", centre_x, centre_y, "key", "Return", "sleep", "1", "key", "ctrl+s" });
        for (int poll = 0; poll < 40 && !fs::exists(out); ++poll)
            std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(fs::exists(out));
    velmox::test::close_window(x, editor->window);
    auto const result = running->finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with("1 save(s)\n")) << result.out;
    auto const saved = read_png(out);
    EXPECT_EQ(saved.width, 120u);
    EXPECT_EQ(saved.height, 90u);
}

TEST_F(InteractiveCaptureTest, AgentCaptureWhileAnOverlayIsOpenEndsQuietly)
{
    ASSERT_NE(x, nullptr);
    auto first = velmox({ "--print-only" });
    ASSERT_TRUE(wait_for_overlay(*first)) << first->finish().err;
    auto second = velmox({ "agent-capture" })->finish();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");

    // From a terminal the same refusal is reported.
    auto root = velmox({ "--instant" })->finish();
    EXPECT_EQ(root.status, 1);
    EXPECT_EQ(root.err, "Error: another Velmox capture or recording overlay is already active\n");

    xdotool({ "key", "Escape" });
    EXPECT_EQ(first->finish().out, "cancelled\n");
}

TEST_F(InteractiveCaptureTest, QuitTerminatesTheAgentThatStartedTheCapture)
{
    ASSERT_NE(x, nullptr);
    // A shell stands in for the agent: it names itself in VELMOX_AGENT_PID and waits.
    auto running = std::make_unique<Running>(
        std::vector<std::string> { "sh", "-c", "VELMOX_AGENT_PID=$$ \"$0\" agent-capture; echo survived",
            velmox::test::velmox_executable().string() },
        options());
    ASSERT_TRUE(wait_for_overlay(*running)) << running->finish().err;
    xdotool({ "key", "ctrl+q" });
    auto result = running->finish();
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(result.out, "");
}

class ScrollingReviewTest : public InteractiveCaptureTest {
protected:
    static constexpr int left = 100, top = 60, width = 320, height = 400, content_rows = 900;

    // Selects the page with the pointer inside it, asks for a scrolling capture and waits for
    // the review to be shown and focused.
    void capture_the_page(Running const& running)
    {
        ASSERT_TRUE(wait_for_overlay(running));
        drag_keeping(left, top, left + width, top + height);
        xdotool({ "mousemove", std::to_string(left + width / 2), std::to_string(top + height / 2), "key", "s" });
        auto review = wait_for_window("Review scrolling capture");
        ASSERT_TRUE(review) << "the review was not shown";
        xdotool({ "windowfocus", "--sync", *review });
    }

    // The id of a visible window of that name. A search stumbles when a window goes away
    // while the tree is walked, as the overlay's do now, so it is simply tried again.
    std::optional<std::string> wait_for_window(std::string const& name)
    {
        for (int i = 0; i < 800; ++i) {
            auto found = velmox::test::run_process({ "xdotool", "search", "--onlyvisible", "--name", name },
                { .environment = { { "DISPLAY", server.display() } }, .timeout_seconds = 30 });
            if (found.status == 0 && !found.out.empty())
                return found.out.substr(0, found.out.find('\n'));
            std::this_thread::sleep_for(25ms);
        }
        return std::nullopt;
    }
};

TEST_F(ScrollingReviewTest, DiscardSavesNothing)
{
    ASSERT_NE(x, nullptr);
    ScrollPage page(server.display(), left, top, width, height, content_rows);
    ASSERT_TRUE(page.wait_until_ready());
    auto const out = folder / "page.png";
    // Not --instant: that decides on release, and the page is chosen with the selection kept.
    auto running = velmox({ "--no-annotate", "--out", out.string() });
    capture_the_page(*running);
    xdotool({ "key", "Escape" });
    auto result = running->finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "scrolling capture discarded — nothing was saved\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(library_entries(), 0u);
    EXPECT_EQ(pictures_under(home.path()), std::vector<fs::path> {});
}

TEST_F(ScrollingReviewTest, ContinueDeliversTheCleanStitchedPageWithoutThePointer)
{
    ASSERT_NE(x, nullptr);
    ScrollPage page(server.display(), left, top, width, height, content_rows);
    ASSERT_TRUE(page.wait_until_ready());
    auto const out = folder / "page.png";
    auto running = velmox({ "--no-annotate", "--cursor", "--out", out.string() });
    capture_the_page(*running);
    xdotool({ "key", "Return" });
    auto result = running->finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with(fmt::format("captured {0}×{1} pt → {0}×{1} px", width, content_rows))) << result.out;

    // Every pixel is the page's own: no seam rule, no pointer, no repeated or missing row.
    auto image = read_png(out);
    ASSERT_EQ(image.width, std::uint32_t(width));
    ASSERT_EQ(image.height, std::uint32_t(content_rows));
    std::size_t wrong = 0;
    for (std::uint32_t py = 0; py < image.height; ++py) {
        for (std::uint32_t px = 0; px < image.width; ++px) {
            auto const* p = image.pixel(px, py);
            auto colour = velmox::test::scroll_page::pixel(velmox::test::scroll_page::Part::Content, px, py);
            if (p[0] != std::uint8_t(colour >> 16) || p[1] != std::uint8_t(colour >> 8) || p[2] != std::uint8_t(colour))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(library_entries(), 1u);
}

}
