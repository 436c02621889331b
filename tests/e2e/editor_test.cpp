// The editor as the commands open it, on a private X server without a window manager:
// where the window appears, how it is closed, what the command then prints, and how two
// editors in two processes agree on the visible one.

#include "support/support.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "editor_window.hpp"

#include <X11/Xlib.h>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmox::test::ProcessResult;
using velmox::test::TempDir;

using Placed = velmox::test::EditorWindow;

// Matches don't overlap, since the search resumes past the end of the last one: "aa" is counted
// twice in "aaaa". The part must not be empty, or the search would stay at one position forever.
std::size_t count_of(std::string const& text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Each test gets its own X server, home and folder, so positions, logs and library entries never
// carry over from another test. The server is declared before the connection because that member's
// initializer asks it for the display name.
class EditorTest : public ::testing::Test {
protected:
    velmox::test::XServer server = velmox::test::XServer::start();
    velmox::test::TempHome home;
    TempDir folder;
    // Null when the server can't be reached, which is why the tests check it before anything else.
    Display* x = XOpenDisplay(server.display().c_str());

    // Runs before the fixture's members are destroyed, so the connection is closed while the
    // server object still exists.
    void TearDown() override
    {
        if (x)
            XCloseDisplay(x);
    }

    velmox::test::RunOptions options(std::map<std::string, std::optional<std::string>> extra = {})
    {
        // These entries are set after the caller's, so a test can add variables but not replace
        // the display or the other two.
        extra["DISPLAY"] = server.display();
        extra["NO_AT_BRIDGE"] = "1";
        // A failure at the top would otherwise show an alert that nobody answers.
        extra["VELMOX_AUTOMATION_CAPTURE"] = "1";
        return { .environment = std::move(extra), .stderr_to_file = true, .timeout_seconds = 90 };
    }

    // Runs the command on another thread so that the test can work its window meanwhile. Arguments
    // and options are copied into the task, which may outlive the caller's temporaries. A future
    // from std::async also waits in its destructor, so a test that stops early still stays until
    // the process has been collected.
    std::future<ProcessResult> start(std::vector<std::string> arguments, std::map<std::string, std::optional<std::string>> extra = {})
    {
        arguments.insert(arguments.begin(), velmox::test::velmox_executable().string());
        return std::async(std::launch::async, [arguments, options = options(std::move(extra))] {
            return velmox::test::run_process(arguments, options);
        });
    }

    std::vector<Placed> editor_windows() { return velmox::test::editor_windows(x); }

    // A zero wait only asks whether the process has ended, so the wait for a window stops early
    // when the command fails. Pass a window as the other one to have it passed over.
    std::optional<Placed> wait_for_editor(std::future<ProcessResult> const& running, Window other = 0)
    {
        return velmox::test::wait_for_editor_window(
            x, [&] { return running.wait_for(0s) == std::future_status::ready; }, other);
    }

    void close(Window window) { velmox::test::close_window(x, window); }

    fs::path library() const { return home.support_directory() / "library"; }

    std::string logged() const
    {
        auto const file = home.path() / "Library" / "Logs" / "Velmox" / "velmox.log";
        // A log not written yet counts as empty, so a test may poll it from the start.
        return fs::exists(file) ? velmox::test::read_file(file) : std::string();
    }
};

// Both runs share the fixture's home, which is how the second can know where the first was left,
// even though it is opened by another command.
TEST_F(EditorTest, EditOpensCentredClosesWithItsSavesAndReopensWhereItWasLeft)
{
    ASSERT_NE(x, nullptr);
    auto first = start({ "edit" });
    auto const placed = wait_for_editor(first);
    ASSERT_TRUE(placed) << first.get().err;
    // The page keeps 1180×820 below the menu bar.
    EXPECT_EQ(placed->width, 1180);
    // The menu bar's height isn't fixed here: anything from 1 to 59 pixels above the page's 820
    // passes.
    EXPECT_GT(placed->height, 820);
    EXPECT_LT(placed->height, 820 + 60);
    // On the 1920 × 1080 screen x must be 370. The y follows from the measured height: 850, for
    // example, gives 115.
    EXPECT_EQ(placed->x, (1920 - 1180) / 2);
    EXPECT_EQ(placed->y, (1080 - placed->height) / 2);

    // The owner file holds a process id, a dash, 16 characters of an alphabet without I, L, O and
    // U, and a newline.
    auto const token = velmox::test::read_file(library() / "editor-owner");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(token, parts, std::regex("([0-9]+)-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{16}\n"))) << token;
    // The id must belong to a running process with the command's name, as /proc has an entry only
    // for those; the kernel ends the name with a newline.
    EXPECT_EQ(velmox::test::read_file(fs::path("/proc") / parts[1].str() / "comm"), "velmox\n");

    // Xlib only queues the move, so it is flushed. The pause then lets the editor learn its new
    // place before it is asked to close.
    XMoveWindow(x, placed->window, 100, 60);
    XFlush(x);
    std::this_thread::sleep_for(1s);
    close(placed->window);
    // Blocks until the process has ended, so the window has to be closed first.
    auto const result = first.get();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0 save(s)\n");

    auto second = start({ "settings" });
    auto const again = wait_for_editor(second);
    ASSERT_TRUE(again) << second.get().err;
    EXPECT_EQ(again->x, 100);
    EXPECT_EQ(again->y, 60);
    close(again->window);
    EXPECT_EQ(second.get().out, "0 save(s)\n");
}

TEST_F(EditorTest, ASecondEditorEndsTheFirst)
{
    ASSERT_NE(x, nullptr);
    auto first = start({ "edit" });
    auto const shown = wait_for_editor(first);
    ASSERT_TRUE(shown) << first.get().err;
    auto second = start({ "edit" });
    // The first window may still be listed at this point, so it is named as the one to pass over.
    auto const newer = wait_for_editor(second, shown->window);
    ASSERT_TRUE(newer) << second.get().err;
    // Nothing here closes the first window: its process must end by itself within 10 s, and as
    // cleanly as if the user had closed it.
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    auto const ended = first.get();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "0 save(s)\n");
    close(newer->window);
    EXPECT_EQ(second.get().status, 0);
}

TEST_F(EditorTest, ALostOwnerFileIsOneWarning)
{
    ASSERT_NE(x, nullptr);
    auto running = start({ "edit" });
    auto const shown = wait_for_editor(running);
    ASSERT_TRUE(shown) << running.get().err;
    // The file goes while its editor is open. The pause after it gives the editor time to notice,
    // and to repeat the warning if it were going to.
    fs::remove(library() / "editor-owner");
    std::this_thread::sleep_for(1s);
    // A timeout is the wanted answer here: the process is still running, and its window must still
    // be there too.
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(editor_windows().size(), 1u);
    close(shown->window);
    auto const result = running.get();
    EXPECT_EQ(result.status, 0) << result.err;
    // Counted after the process has ended, so that a second warning written while closing would
    // show up as well.
    EXPECT_EQ(count_of(logged(), "could not verify visible editor ownership: could not read "), 1u) << logged();
}

TEST_F(EditorTest, ACaptureFiledByAnotherProcessReachesTheOpenEditorOnce)
{
    ASSERT_NE(x, nullptr);
    // The filter keeps the info level and raises a single module to debug.
    auto running = start({ "edit" }, { { "VELMOX_LOG", "info,velmox_editor::session::responses=debug" } });
    auto const shown = wait_for_editor(running);
    ASSERT_TRUE(shown) << running.get().err;
    // A second process with the same home and display files the capture, and has ended before the
    // log is watched.
    auto const shot = velmox::test::run_process(
        { velmox::test::velmox_executable().string(), "shot", "--rect", "0,0,64,48", "--no-annotate", "--out", (folder / "a.png").string() },
        options());
    ASSERT_EQ(shot.status, 0) << shot.err;
    // The library is looked at four times a second, later on a busy machine; once it is sent,
    // a few turns more must not send it again.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    // The text stops before the number, so a send of any size ends the wait. Running into the
    // deadline isn't a failure here; the counts below report it along with the log.
    while (count_of(logged(), "sending the capture library (") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    // At four looks a second this leaves room for about six more.
    std::this_thread::sleep_for(1500ms);
    close(shown->window);
    auto const result = running.get();
    EXPECT_EQ(result.status, 0) << result.err;
    // Two counts are needed: this one shows that the send carried the one capture, the next that
    // there was no other send of any size.
    EXPECT_EQ(count_of(logged(), "sending the capture library (1 entries)"), 1u) << logged();
    EXPECT_EQ(count_of(logged(), "sending the capture library ("), 1u) << logged();
}

// Checked from both sides: the executable must not depend on the web view, and a running editor
// must load it.
TEST_F(EditorTest, OnlyTheEditorLoadsTheWebView)
{
    ASSERT_NE(x, nullptr);
    // ldd also lists the libraries that libraries need, so an indirect dependency would be found
    // too.
    auto const linked = velmox::test::run_process({ "ldd", velmox::test::velmox_executable().string() });
    ASSERT_EQ(linked.status, 0);
    EXPECT_FALSE(linked.out.contains("libwebkit2gtk")) << linked.out;

    TempDir reports;
    // LD_DEBUG makes the dynamic loader report the files it handles, including those opened at run
    // time, which ldd can't see. It adds the process id to the output name, so there is one report
    // for each process.
    auto running = start({ "edit" }, { { "LD_DEBUG", "files" }, { "LD_DEBUG_OUTPUT", (reports / "ld").string() } });
    auto const shown = wait_for_editor(running);
    ASSERT_TRUE(shown) << running.get().err;
    close(shown->window);
    EXPECT_EQ(running.get().status, 0);
    // The reports are joined because the web view may be loaded in any of the processes; they are
    // read after the command has ended.
    std::string objects;
    for (auto const& entry : fs::directory_iterator(reports.path()))
        objects += velmox::test::read_file(entry.path());
    EXPECT_TRUE(objects.contains("libVelmoxEditorHost.so"));
    EXPECT_TRUE(objects.contains("libwebkit2gtk"));
}

TEST_F(EditorTest, AnnotateFilesAPictureAndRefusesWhatTheEditorCannotOpen)
{
    ASSERT_NE(x, nullptr);
    auto const missing = folder / "missing.png";
    // No window is expected, so the result is collected at once.
    auto const failed = start({ "annotate", missing.string() }).get();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Error: could not read " + missing.string() + "\n\nCaused by:\n    No such file or directory\n");

    // This capture supplies a real PNG to damage, and its own entry is already in the library when
    // the entries are counted below.
    auto const shot = velmox::test::run_velmox({ "shot", "--rect", "0,0,64,48", "--no-annotate", "--out", (folder / "shot.png").string() }, options());
    ASSERT_EQ(shot.status, 0) << shot.err;
    auto const png = velmox::test::read_file(folder / "shot.png");
    // The header of a 100000 × 100000 picture: its size alone is refused, before any pixel.
    auto huge = png.substr(0, 33);
    for (int at : { 16, 20 })
        huge.replace(at, 4, std::string("\x00\x01\x86\xA0", 4));
    auto const database = (library() / "library.sqlite3").string();
    auto const captures = [&] { return velmox::test::run_process({ "sqlite3", database, "SELECT count(*) FROM captures" }).out; };
    auto const filed_before = captures();
    struct Case {
        std::string name;
        std::string content;
    };
    Case const cases[] = {
        { "empty.png", "" },
        { "notes.png", "not an image at all\n" },
        { "truncated.png", png.substr(0, png.size() / 2) },
        { "huge.png", huge },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        velmox::test::write_file(folder / c.name, c.content);
        auto const refused = start({ "annotate", (folder / c.name).string() }).get();
        EXPECT_EQ(refused.status, 1);
        // Only the start is compared: the causes that follow the first may differ from file to
        // file.
        EXPECT_TRUE(refused.err.starts_with(fmt::format("Error: could not read {}\n\nCaused by:\n    0: not an image the editor can open\n",
            (folder / c.name).string())))
            << refused.err;
        EXPECT_EQ(refused.out, "");
    }
    // None of the refused files may have left an entry behind.
    EXPECT_EQ(captures(), filed_before);

    // A JPEG is filed all the same, its size unknown to the header check.
    ASSERT_EQ(velmox::test::run_velmox({ "shot", "--rect", "0,0,64,48", "--no-annotate", "--out", (folder / "picture.jpg").string() }, options()).status, 0);
    auto running = start({ "annotate", (folder / "picture.jpg").string() });
    auto const shown = wait_for_editor(running);
    ASSERT_TRUE(shown) << running.get().err;
    close(shown->window);
    auto const result = running.get();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "closed without saving\n");
    // The shots above may have entries of their own, so the newest row is the one asked for;
    // sqlite3 separates its columns with a bar.
    auto const filed = velmox::test::run_process({ "sqlite3", database, "SELECT kind, width, height FROM captures ORDER BY sequence DESC LIMIT 1" });
    EXPECT_EQ(filed.out, "still|0|0\n");
}

// Saving in annotate writes the result back over its input, as the command's help says,
// atomically; with --out it is saved under the first free name, as every --out is.
TEST_F(EditorTest, AnnotateSavesOverItsInputUnlessToldWhereElse)
{
    ASSERT_NE(x, nullptr);
    velmox::test::write_file(home.support_directory() / "config.json", R"({"onboarding":{"completed":true}})");
    auto const input = folder / "in.png";
    auto const taken = folder / "out.png";
    ASSERT_EQ(velmox::test::run_velmox({ "shot", "--rect", "0,0,64,48", "--no-annotate", "--out", input.string() }, options()).status, 0);
    // Takes the name that the second case asks for, so that the save has to move on to "out
    // 2.png".
    velmox::test::write_file(taken, "theirs");
    struct Case {
        std::vector<std::string> arguments;
        fs::path written;
    };
    // The order matters: the first case replaces the input, and the second starts from that
    // result.
    Case const cases[] = {
        { { "annotate", input.string() }, input },
        { { "annotate", input.string(), "--out", taken.string() }, folder / "out 2.png" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written.string());
        ::chmod(input.c_str(), 0640);
        // Taken after the mode is set, and afresh in each round, as the first case gives the input
        // a new inode.
        struct stat before { };
        ASSERT_EQ(::stat(input.c_str(), &before), 0);
        auto const original = velmox::test::read_file(input);
        auto running = start(c.arguments);
        auto const shown = wait_for_editor(running);
        ASSERT_TRUE(shown) << running.get().err;
        // The picture may still be on its way when the window shows; a save before it saves nothing.
        for (int attempt = 0; attempt < 10 && running.wait_for(3s) != std::future_status::ready; ++attempt) {
            // A successful save ends the command, so the loop presses only while the process still
            // runs, with 3 s before each of at most ten presses.
            auto const pressed = velmox::test::run_process({ "xdotool", "mousemove", std::to_string(shown->x + 600),
                std::to_string(shown->y + 400), "sleep", "0.5", "key", "ctrl+s" }, options());
            EXPECT_EQ(pressed.status, 0) << pressed.err;
        }
        // If no press was answered, closing the window lets the process end, and the checks below
        // report the missing save.
        if (running.wait_for(0s) != std::future_status::ready)
            close(shown->window);
        auto const result = running.get();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        ASSERT_TRUE(fs::exists(c.written));
        // A PNG starts with the byte 0x89, then these three letters.
        EXPECT_EQ(velmox::test::read_file(c.written).substr(1, 3), "PNG");
        struct stat after { };
        ASSERT_EQ(::stat(input.c_str(), &after), 0);
        if (c.written == input) {
            // A new file took the name (never a rewrite in place), with the input's permissions.
            EXPECT_NE(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode & 0777, 0640u);
        } else {
            // With another target the input keeps its inode and its bytes, and the file that held
            // the name is left alone.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(velmox::test::read_file(input), original);
            EXPECT_EQ(velmox::test::read_file(taken), "theirs");
        }
    }
    // The whole folder is compared, so a temporary file left over from a save would fail the test.
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string> { "in.png", "out.png", "out 2.png" }));
}

TEST_F(EditorTest, ADragOnTheCanvasStoresAnArrowInTheLibrary)
{
    ASSERT_NE(x, nullptr);
    // Without it the first-run checklist would cover the canvas.
    velmox::test::write_file(home.support_directory() / "config.json", R"({"onboarding":{"completed":true}})");
    auto running = start({ "shot", "--rect", "0,0,400,300", "--annotate" });
    auto const shown = wait_for_editor(running);
    ASSERT_TRUE(shown) << running.get().err;

    // The 400 × 300 capture sits at its own size in the middle of the area right of the
    // 232-pixel sidebar, between the 44-pixel top bar and the 30-pixel status bar; the drag
    // stays well inside it. The window shows after the first paint, but the picture may still
    // be on its way and a drag before it draws nothing, so the drag is repeated until one arrow
    // is stored.
    int const sidebar = 232;
    // For a window of 1180 × 850 at 370,115 the centre is 370 + 232 + 474 = 1076 across and 115 +
    // 44 + 388 = 547 down.
    int const centre_x = shown->x + sidebar + (shown->width - sidebar) / 2;
    int const centre_y = shown->y + 44 + (shown->height - 44 - 30) / 2;
    // A failed assertion leaves only this lambda, not the test, which goes on to its next step.
    auto const xdotool = [this](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        auto const done = velmox::test::run_process(arguments, { .environment = { { "DISPLAY", server.display() } } });
        ASSERT_EQ(done.status, 0) << done.err;
    };
    auto const at = [](int value) { return std::to_string(value); };
    auto const database = (library() / "library.sqlite3").string();
    std::string stored;
    for (int attempt = 0; attempt < 5 && !stored.contains("\"t\":\"arrow\""); ++attempt) {
        xdotool({ "mousemove", "--sync", at(centre_x - 100), at(centre_y - 60) });
        xdotool({ "mousedown", "1" });
        // Five steps of 40 by 24 pixels lead from 100 left and 60 above the centre to 100 right
        // and 60 below; the capture reaches 200 and 150 from it.
        for (int step = 1; step <= 5; ++step)
            xdotool({ "mousemove", "--sync", at(centre_x - 100 + 40 * step), at(centre_y - 60 + 24 * step) });
        xdotool({ "mouseup", "1" });
        // Allows 3 s for the arrow to be stored before the next drag. Too short a wait could draw
        // a second arrow, and the count below accepts just one.
        for (int poll = 0; poll < 15 && !stored.contains("\"t\":\"arrow\""); ++poll) {
            std::this_thread::sleep_for(200ms);
            stored = velmox::test::run_process({ "sqlite3", database, "SELECT document FROM annotation_documents" }).out;
        }
    }
    EXPECT_EQ(count_of(stored, "\"t\":\"arrow\""), 1u) << stored;
    close(shown->window);
    EXPECT_EQ(running.get().status, 0);
}

TEST_F(EditorTest, MenuKeysCloseAndQuitAsTheUserSetThem)
{
    ASSERT_NE(x, nullptr);
    struct Case {
        std::string_view overrides; // config.json's editor shortcuts
        std::vector<std::string> ignored; // keys that leave the editor open
        std::string key;
        std::string out;
    };
    Case const cases[] = {
        { "", {}, "ctrl+w", "0 save(s)\n" },
        // Quit prints nothing: there is no save count to report.
        { "", {}, "ctrl+q", "" },
        { R"({"close":"⇧⌘K"})", { "ctrl+w" }, "ctrl+shift+k", "0 save(s)\n" },
    };
    auto const config = home.support_directory() / "config.json";
    for (auto const& c : cases) {
        // Drops the previous case's shortcuts, so a case without overrides runs on the defaults.
        // Removing a file that isn't there is no error.
        fs::remove(config);
        // Doubled braces stand for single ones in the format, so the last case writes
        // {"shortcuts":{"editor":{"close":"⇧⌘K"}}}.
        if (!c.overrides.empty())
            velmox::test::write_file(config, fmt::format(R"({{"shortcuts":{{"editor":{}}}}})", c.overrides));
        auto running = start({ "edit" });
        auto const shown = wait_for_editor(running);
        ASSERT_TRUE(shown) << running.get().err;
        auto const key = [&](std::string const& keys) {
            // XTEST keys go to the focused window; the pointer rests on the editor.
            auto const pressed = velmox::test::run_process({ "xdotool", "mousemove", std::to_string(shown->x + 600),
                std::to_string(shown->y + 400), "sleep", "0.5", "key", keys }, options());
            EXPECT_EQ(pressed.status, 0) << pressed.err;
        };
        for (auto const& ignored : c.ignored) {
            key(ignored);
            // Still running after 2 s means the key was ignored; the default must stop working
            // once another key is set.
            EXPECT_EQ(running.wait_for(2s), std::future_status::timeout) << ignored;
        }
        key(c.key);
        // A key that does nothing is recorded as a failure, but the window is closed so that the
        // result can be collected and the next case can run.
        if (running.wait_for(30s) != std::future_status::ready) {
            close(shown->window);
            ADD_FAILURE() << c.key << " left the editor open";
        }
        auto const result = running.get();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << c.key;
    }
}

}
