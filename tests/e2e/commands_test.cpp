// The first commands a user runs, run as the built executable against a private X server.

#include "core/encode/vips.hpp"
#include "core/image.hpp"
#include "core/library/library.hpp"
#include "core/sqlite.hpp"
#include "desktop_fixture.hpp"
#include "support/background.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vips/vips.h>

namespace {

namespace fs = std::filesystem;
using velmox::test::run_process;
using velmox::test::run_velmox;
using velmox_core::test::Colour;
using velmox_core::test::colour_of;
using velmox_core::test::pattern_at;
using velmox_core::test::TwoMonitorDesktop;

// A closing newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". Text without a closing newline still yields its last line, because the end is
// then taken as the end of the text.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Failures are thrown because googletest's ASSERT macros need a function that returns void. An
// exception still fails the test that called this, with its message.
velmox_core::Image read_png(fs::path const& path)
{
    if (!velmox_core::vips::ensure_started())
        throw std::runtime_error("libvips did not start");
    // The nullptr ends the variable list of options that libvips expects after the file name.
    velmox_core::vips::ImagePtr image(vips_image_new_from_file(path.c_str(), nullptr));
    if (!image)
        throw std::runtime_error("could not read " + path.string());
    auto rgba = velmox_core::vips::to_rgba(image.get());
    if (!rgba)
        throw std::runtime_error(rgba.error().full());
    return std::move(*rgba);
}

// What a paste of the target gives, through a client that is not ours.
std::string paste(std::string const& target)
{
    // The timeout bounds the wait for an owner that never answers. A failed paste gives a marker
    // instead of an empty string, so a comparison that fails shows what happened.
    auto result = run_process({ "xclip", "-selection", "clipboard", "-o", "-t", target }, { .timeout_seconds = 10 });
    return result.status == 0 ? result.out : std::string("<nothing>");
}

// The environment of a process that no coding agent started, whatever runs these tests,
// with a zenity first on PATH that shows no alert for the failures tested on purpose.
std::map<std::string, std::optional<std::string>> quiet_environment()
{
    // Both statics are set up on the first call and shared by later ones, so the folder and its
    // script are made once for the test process and stay until it exits.
    static velmox::test::TempDir const bin;
    static bool const made = [] {
        velmox::test::write_file(bin / "zenity", "#!/bin/sh\nexit 0\n");
        // The script must be executable, or the search along PATH would pass over it and could
        // find a real zenity.
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        return true;
    }();
    (void)made;
    char const* path = std::getenv("PATH");
    // A nullopt takes the variable out of the child's environment, which is not the same as
    // setting it to an empty string.
    return { { "PI_SESSION_ID", std::nullopt }, { "PI_CODING_AGENT_SESSION_DIR", std::nullopt },
        { "PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin") } };
}

// Runs velmox in the quiet environment, with the caller's variables laid over it. An extra entry
// wins over a default, which is how the permission test puts back PI_SESSION_ID.
velmox::test::ProcessResult velmox_run(std::vector<std::string> const& arguments,
    std::map<std::string, std::optional<std::string>> const& extra = {})
{
    auto environment = quiet_environment();
    for (auto const& [name, value] : extra)
        environment[name] = value;
    return run_velmox(arguments, { .environment = environment, .stderr_to_file = true });
}

// The tests on this fixture pass neither a display nor a home to the command, so it finds both
// through the environment set up by these members. They must exist before the first run.
class ShotTest : public ::testing::Test {
protected:
    TwoMonitorDesktop desktop;
    velmox::test::TempHome home;
    velmox::test::TempDir folder;

    // The main display is the right monitor, whose global (0, 0) is root (1280, 0).
    void SetUp() override { desktop.pattern_window(1280, 0, 400, 300); }

    // Points and pixels share the same numbers because the test monitors have scale 1.000. The
    // time and the file size vary between runs, so any digits are accepted for them.
    static std::regex captured_line(int width, int height)
    {
        return std::regex(fmt::format(R"(captured {0}×{1} pt → {0}×{1} px \(scale 1\.000\) in [0-9]+ ms, [0-9]+ KB)",
            width, height));
    }
};

TEST_F(ShotTest, SavesScriptsCopiesTheLinkAndFilesTheCapture)
{
    auto const out = folder / "a.png";
    // The script tests the file given as its first argument before it prints the link, so the link
    // can appear only if the capture was already saved when the script ran.
    auto result = velmox_run({ "shot", "--rect", "0,0,200,100", "--no-annotate", "--out", out.string(), "--script",
        "test -f \"$1\" && echo https://x.test/1" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_TRUE(std::regex_match(lines[0], captured_line(200, 100))) << lines[0];
    EXPECT_EQ(lines[1], "saved " + out.string() + "  ·  https://x.test/1");

    auto image = read_png(out);
    ASSERT_EQ(image.width, 200u);
    ASSERT_EQ(image.height, 100u);
    // The four corners and one point inside would show a shifted, flipped or cropped capture.
    // Global x starts at root 1280, so image pixel (137, 42) is compared with the pattern at
    // (1417, 42).
    for (auto [x, y] : { std::pair { 0, 0 }, { 199, 0 }, { 0, 99 }, { 137, 42 }, { 199, 99 } })
        EXPECT_EQ(colour_of(image, std::uint32_t(x), std::uint32_t(y)), pattern_at(1280 + x, y)) << x << "," << y;

    // With a script, the clipboard holds the link it printed.
    EXPECT_EQ(paste("UTF8_STRING"), "https://x.test/1");

    auto library = velmox_core::library::Library::open();
    ASSERT_TRUE(library) << library.error().full();
    ASSERT_EQ(library->entries.size(), 1u);
    EXPECT_EQ(library->entries[0].width, 200u);
    EXPECT_EQ(library->entries[0].height, 100u);
    auto thumbnail = library->thumbnail(library->entries[0].id);
    ASSERT_TRUE(thumbnail) << thumbnail.error().full();
    // There are two layers here: the outer result reports a failed lookup, and the inner optional
    // says whether a thumbnail exists at all.
    EXPECT_TRUE(thumbnail->has_value());
}

// With neither a rectangle nor a destination, the right monitor is taken whole, 1280 by 1024, and
// the picture goes to the clipboard instead of a file.
TEST_F(ShotTest, WithoutOptionsCopiesTheWholeMainDisplay)
{
    auto result = velmox_run({ "shot" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_TRUE(std::regex_match(lines[0], captured_line(1280, 1024))) << lines[0];
    EXPECT_EQ(lines[1], "copied to clipboard");

    auto const pasted = folder / "pasted.png";
    velmox::test::write_file(pasted, paste("image/png"));
    auto image = read_png(pasted);
    EXPECT_EQ(image.width, 1280u);
    EXPECT_EQ(image.height, 1024u);
    // Pixel (10, 20) of the main display is root (1290, 20), so a capture of the left monitor
    // would show here even though its size is the same.
    EXPECT_EQ(colour_of(image, 10, 20), pattern_at(1290, 20));
}

TEST_F(ShotTest, ClipboardAndOutTogetherNoteTheClipboardFirst)
{
    // The name is occupied beforehand, so the shot has to save beside it as "a 2.png" and leave
    // the old contents alone.
    velmox::test::write_file(folder / "a.png", "taken");
    auto result = velmox_run({ "shot", "--rect", "5,5,20,10", "--clipboard", "--out", (folder / "a.png").string() });
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[1], "copied to clipboard  ·  saved " + (folder / "a 2.png").string());
    EXPECT_EQ(velmox::test::read_file(folder / "a.png"), "taken");
    EXPECT_EQ(read_png(folder / "a 2.png").width, 20u);
}

// The process serving the clipboard on `display`, if one runs.
std::optional<pid_t> clipboard_owner_on(std::string const& display)
{
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        // Process folders in /proc are named by their pid, so names with anything but digits are
        // skipped. This also keeps stoi from meeting text it cannot convert.
        if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::string const command = velmox::test::read_file(entry.path() / "cmdline");
        if (!command.contains("__clipboard-owner"))
            continue;
        std::string const environment = velmox::test::read_file(entry.path() / "environ");
        // Entries in environ end with a zero byte. Including it in the search keeps display ":1"
        // from matching a process on ":10".
        if (environment.contains(std::string("DISPLAY=") + display + '\0'))
            return std::stoi(name);
    }
    return std::nullopt;
}

// In "41 (velmox) S 1" the state letter stands two places after the closing bracket. A zombie, Z,
// counts as ended, since it has finished and merely waits to be reaped. Text without that bracket
// counts as not running.
bool running(pid_t pid)
{
    auto const stat = velmox::test::read_file(fmt::format("/proc/{}/stat", pid));
    auto const state = stat.find(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

// Our X connections outlive their server, so the owner must notice the loss itself rather
// than poll a closed socket at full speed for ever.
TEST(ClipboardOwner, EndsWhenItsXServerGoesAway)
{
    velmox::test::TempHome home;
    // An optional, so that reset() can end the server in the middle of the test while the display
    // name, copied out first, stays usable.
    std::optional<velmox::test::XServer> server = velmox::test::XServer::start({ .width = 320, .height = 240 });
    auto const display = server->display();
    auto result = velmox_run({ "shot", "--rect", "0,0,16,16", "--clipboard" }, { { "DISPLAY", display } });
    ASSERT_EQ(result.status, 0) << result.err;
    auto const owner = clipboard_owner_on(display);
    ASSERT_TRUE(owner.has_value());
    server.reset();
    // Polls for at most 200 times 50 ms, about ten seconds, and stops as soon as the owner is
    // gone.
    for (int i = 0; i < 200 && running(*owner); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(running(*owner));
}

// A library that cannot take the still must not cost the capture the user asked for: it is
// delivered where asked, and the failure names the database.
TEST_F(ShotTest, AStillTheLibraryCannotTakeIsStillDelivered)
{
    auto const database = home.support_directory() / "library" / "library.sqlite3";
    struct Case {
        std::string_view name;
        // Prepares the library for the case and returns a connection if one has to stay open while
        // the shot runs.
        std::function<std::optional<velmox_core::sqlite::Connection>()> library;
        std::string causes;
    };
    Case const cases[] = {
        { "damaged",
            [&]() -> std::optional<velmox_core::sqlite::Connection> {
                velmox::test::write_file(database, std::string(4096, 'x'));
                return std::nullopt;
            },
            fmt::format("    0: could not open {}\n    1: file is not a database\n", database.string()) },
        // A reader that keeps its transaction open longer than the busy timeout.
        { "busy",
            [&]() -> std::optional<velmox_core::sqlite::Connection> {
                // Opening the library first creates the database with its tables; without them the
                // query on captures below would fail.
                EXPECT_TRUE(velmox_core::library::Library::open());
                auto reader = velmox_core::sqlite::Connection::open(database, velmox_core::sqlite::OpenMode::ReadWriteCreate);
                if (!reader)
                    return std::nullopt;
                // In SQLite a plain BEGIN takes no lock until the first read or write, so the
                // query is what makes this transaction hold the database.
                EXPECT_TRUE(reader->execute("BEGIN") && reader->query_integer("SELECT count(*) FROM captures"));
                // The connection is handed to the caller with its transaction open. Closing it
                // here would release the lock before the shot starts.
                return std::move(*reader);
            },
            fmt::format("    0: could not open {}\n    1: database is locked\n", database.string()) },
        // Adding reads no other row, yet the open still refuses a damaged one.
        { "damaged row",
            [&]() -> std::optional<velmox_core::sqlite::Connection> {
                EXPECT_TRUE(velmox_core::library::Library::open());
                auto writer = velmox_core::sqlite::Connection::open(database, velmox_core::sqlite::OpenMode::ReadWriteCreate);
                EXPECT_TRUE(writer && writer->execute("PRAGMA ignore_check_constraints=1")
                    && writer->execute("INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence) "
                                       "VALUES ('bad', '2026-03-01T10:00:00.000+00:00', 'bad.png', -1, 1, 1, 'still', 1)"));
                return std::nullopt;
            },
            "    0: invalid capture width in library database\n    1: number too small to fit in target type\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty library folder, so the damage done by the case before
        // cannot decide this one.
        fs::remove_all(database.parent_path());
        fs::create_directories(database.parent_path());
        // Lives until the end of the loop body. The busy case therefore keeps its lock throughout
        // the shot and gives it up before the next case deletes the folder.
        auto const held = c.library();
        auto const out = folder / fmt::format("{}.png", c.name);

        auto result = velmox_run({ "shot", "--rect", "0,0,40,30", "--clipboard", "--out", out.string() });
        // The command reports failure although the delivery succeeded, so its output and both
        // copies of the picture are checked as well as the status.
        EXPECT_EQ(result.status, 1);
        auto const delivered = "copied to clipboard  ·  saved " + out.string();
        EXPECT_EQ(result.out, delivered + "\n");
        EXPECT_EQ(result.err,
            fmt::format("Error: could not file the capture in the library — delivered anyway: {}\n\nCaused by:\n{}", delivered,
                c.causes));
        auto const saved = read_png(out);
        EXPECT_EQ(saved.width, 40u);
        // The saved file is checked by size and by a pixel, the clipboard by the height of its
        // picture, so both deliveries must hold the 40 by 30 capture.
        EXPECT_EQ(colour_of(saved, 7, 9), pattern_at(1280 + 7, 9));
        auto const pasted = folder / "pasted.png";
        velmox::test::write_file(pasted, paste("image/png"));
        EXPECT_EQ(read_png(pasted).height, 30u);
    }
}

// A database lost to truncation comes back empty; the captures beside it are not listed
// any more, and the log says so.
TEST_F(ShotTest, AnEmptiedDatabaseIsRecreatedWithAWarningAboutItsCaptures)
{
    ASSERT_EQ(velmox_run({ "shot", "--rect", "0,0,10,10" }).status, 0);
    ASSERT_EQ(velmox_run({ "shot", "--rect", "0,0,10,10" }).status, 0);
    auto const library = home.support_directory() / "library";
    // SQLite takes a file of zero length for a new, empty database, so opening it raises no error
    // of its own. The loss can be told only from the captures still lying beside it.
    fs::resize_file(library / "library.sqlite3", 0);

    auto result = velmox_run({ "shot", "--rect", "0,0,10,10" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto const log = velmox::test::read_file(home.path() / "Library/Logs/Velmox/velmox.log");
    EXPECT_NE(log.find(fmt::format("library database {} was empty and has been created anew; 2 capture files in {} are not listed in it",
                  (library / "library.sqlite3").string(), library.string())),
        std::string::npos)
        << log;
    auto const reopened = velmox_core::library::Library::open();
    ASSERT_TRUE(reopened) << reopened.error().full();
    // The two earlier captures are not taken back into the list; the one entry is the shot taken
    // after the loss.
    EXPECT_EQ(reopened->entries.size(), 1u);
    // The captures the lost database listed are the user's: opening the library keeps them.
    auto const pictures = std::ranges::count_if(fs::directory_iterator(library),
        [](auto const& item) { return item.path().extension() == ".png"; });
    EXPECT_EQ(pictures, 3);
}

TEST_F(ShotTest, RefusesABadRectangleBeforeCapturing)
{
    struct Case {
        std::string rect;
        std::string error;
    };
    // The cases cover a missing value, an infinity and a NaN. The last has spaces after its commas
    // and still gets the complaint about finite numbers, so spaces do not stop the values from
    // being parsed.
    for (auto const& c : std::vector<Case> {
             { "1,2,3", "Error: expected x,y,w,h — got 3 value(s)\n" },
             { "0,0,inf,10", "Error: rect components must be finite numbers\n" },
             { "nan, 0, 10, 10", "Error: rect components must be finite numbers\n" },
         }) {
        auto result = velmox_run({ "shot", "--rect", c.rect });
        EXPECT_EQ(result.status, 1) << c.rect;
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
    }
    auto library = velmox_core::library::Library::open();
    ASSERT_TRUE(library);
    // A refused rectangle must leave no trace: nothing is filed in the library either.
    EXPECT_TRUE(library->entries.empty());
}

// kill -9 at any moment of a shot leaves no capture or thumbnail that the library does not
// list, once the library is next opened.
TEST_F(ShotTest, KilledShotsLeaveNoFilesTheLibraryDoesNotName)
{
    std::vector<std::string> const arguments { "shot", "--rect", "0,0,1280,1024", "--no-annotate", "--out", (folder / "k.png").string() };
    auto const started = std::chrono::steady_clock::now();
    // One undisturbed run measures how long a shot takes, and the kills below are spread over that
    // time.
    ASSERT_EQ(velmox_run(arguments).status, 0);
    auto const lifetime = std::chrono::steady_clock::now() - started;
    // A kill lands between writing a capture and committing its row only now and then, so
    // enough kills that a build which leaves such files behind is caught nearly every run.
    constexpr int kills = 40;
    for (int i = 0; i < kills; ++i) {
        auto shot = velmox::test::BackgroundProcess::start_velmox(arguments, { .environment = quiet_environment() });
        // Kill i comes in the middle of its own fortieth of the lifetime. If a shot takes 400 ms,
        // the kills fall at 5, 15, 25 and so on up to 395 ms.
        std::this_thread::sleep_for(lifetime * (i + 0.5) / kills);
        // A shot that was quick may have ended before the signal. How it ended is ignored, because
        // both outcomes are allowed here.
        shot.send(SIGKILL);
        (void)shot.finish();
    }

    // Opening the library is what clears leftovers, so it must come before the folder is searched.
    auto library = velmox_core::library::Library::open();
    ASSERT_TRUE(library) << library.error().full();
    std::set<std::string> named;
    for (auto const& entry : library->entries) {
        named.insert(entry.file);
        // For an entry "x.png" this allows "x.pointer.json" beside it. It is added whether or not
        // the file exists, since the search below runs from files to names and not the other way.
        named.insert(fs::path(entry.file).replace_extension("pointer.json").string());
        auto thumbnail = library->thumbnail(entry.id);
        ASSERT_TRUE(thumbnail) << thumbnail.error().full();
        if (*thumbnail)
            named.insert((*thumbnail)->file);
    }
    auto const dir = home.support_directory() / "library";
    for (auto const& item : fs::recursive_directory_iterator(dir)) {
        auto const name = item.path().filename().string();
        // The database, and files staged by a process killed less than a minute ago.
        if (!item.is_regular_file() || name.starts_with("library.sqlite3") || name.starts_with("."))
            continue;
        // Names in the library are relative to its folder, so the path found is made relative
        // before it is looked up, which also covers files in subfolders.
        EXPECT_TRUE(named.contains(fs::relative(item.path(), dir).string())) << item.path();
    }
}

TEST_F(ShotTest, AScriptThatFailsEndsTheDeliveryAfterTheCaptureIsFiled)
{
    auto result = velmox_run({ "shot", "--rect", "0,0,10,10", "--script", "echo oops >&2; exit 3" });
    EXPECT_EQ(result.status, 1);
    // What the script writes to its error output has to reach the user, apart from the line that
    // reports its exit status.
    EXPECT_NE(result.err.find("oops\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Error: script exited with status Some(3)"), std::string::npos) << result.err;
    auto library = velmox_core::library::Library::open();
    ASSERT_TRUE(library);
    // The capture is filed before the script runs, so a failing script does not lose it.
    EXPECT_EQ(library->entries.size(), 1u);
}

TEST(DisplaysCommand, ListsBothMonitorsWithTheirGlobalOrigins)
{
    TwoMonitorDesktop desktop;
    auto result = velmox_run({ "displays" });
    ASSERT_EQ(result.status, 0) << result.err;
    // The right monitor is the main one and lies at the origin; the left one starts 1280 points
    // before it, hence the negative x. The ids come from the fixture because the server assigns
    // them.
    EXPECT_EQ(result.out,
        fmt::format("main display height: 1024 pt\n"
                    "display {:>3}  origin (    0.0,    0.0)    1280×1024   pt  1280×1024 px  scale 1.000\n"
                    "display {:>3}  origin (-1280.0,    0.0)    1280×1024   pt  1280×1024 px  scale 1.000\n",
            desktop.right_id(), desktop.left_id()));
}

TEST(PermissionCommand, GrantedWithADisplayDeniedWithoutAndShotRefused)
{
    auto server = velmox::test::XServer::start();
    std::map<std::string, std::optional<std::string>> environment { { "DISPLAY", server.display() } };
    auto granted = velmox_run({ "permission" }, environment);
    EXPECT_EQ(granted.status, 0) << granted.err;
    EXPECT_EQ(granted.out, "screen recording: granted\n");

    environment["DISPLAY"] = std::nullopt;
    auto denied = velmox_run({ "permission" }, environment);
    // A denied permission is an answer and not a failure of the command, so the status stays 0.
    EXPECT_EQ(denied.status, 0) << denied.err;
    EXPECT_EQ(denied.out, "screen recording: denied\nrun `velmox permission --settings` to grant it\n");

    auto settings = velmox_run({ "permission", "--settings" }, environment);
    EXPECT_EQ(settings.status, 0) << settings.err;
    EXPECT_EQ(settings.out, "no Screen Recording setting to open: on X11 any program that can open the display may capture it\n");

    // This replaces the nullopt of the quiet environment, so the command now believes an agent
    // launched it. The display is still missing, and the same question that was answered above now
    // ends in an error.
    environment["PI_SESSION_ID"] = "1";
    auto agent = velmox_run({ "permission" }, environment);
    EXPECT_EQ(agent.status, 1);
    EXPECT_EQ(agent.out, "");
    EXPECT_EQ(agent.err,
        "Error: Screen Recording permission was not requested because this Velmox process was launched by a coding "
        "agent. Launch Velmox normally to grant access to Velmox itself.\n");
}

// Without a display there is no permission to give: the user is told which display could
// not be opened instead of being sent to a setup page.
TEST(CaptureCommands, WithoutADisplayNameTheDisplayNotThePermission)
{
    velmox::test::TempHome home;
    struct Case {
        std::optional<std::string> display;
        std::string_view error;
    };
    // An empty DISPLAY is treated like one that is not set, while a name that cannot be opened is
    // quoted in the message.
    Case const cases[] = {
        { std::nullopt, "Error: could not open X display: DISPLAY is not set\n" },
        { "", "Error: could not open X display: DISPLAY is not set\n" },
        { ":999999", "Error: could not open X display \":999999\"\n" },
    };
    // With no arguments the bundle's executable is the menu-bar agent; the display list and
    // a printed rectangle need no permission but still the display.
    std::vector<std::string> const commands[] = { { "shot" }, { "record", "--duration", "1" }, { "--instant" }, { "displays" }, {},
        { "--print-only" } };
    // Runs each of the six commands with each of the three displays, eighteen runs in all, and
    // expects the same message whichever command was asked.
    for (auto const& [display, error] : cases) {
        for (auto const& command : commands) {
            auto const name = command.empty() ? std::string("(no arguments)") : command.front();
            auto result = velmox_run(command, { { "DISPLAY", display } });
            EXPECT_EQ(result.status, 1) << name;
            EXPECT_EQ(result.err, error) << name;
            EXPECT_EQ(result.out, "") << name;
        }
    }
}

TEST(DoctorCommand, ReportsTheLaunchAndTheDisplays)
{
    TwoMonitorDesktop desktop;
    velmox::test::TempHome home;
    auto result = velmox_run({ "doctor" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 16u) << result.out;
    EXPECT_EQ(lines[0], "velmox 0.1.10");
    EXPECT_EQ(lines[1], "argv            [\"" + velmox::test::velmox_executable().string() + "\", \"doctor\"]");
    EXPECT_EQ(lines[2], "stderr is a tty  false (errors go to a dialog)");
    EXPECT_EQ(lines[3], "log file         " + (home.path() / "Library/Logs/Velmox/velmox.log").string());
    EXPECT_TRUE(lines[4].starts_with("executable       /")) << lines[4];
    EXPECT_EQ(lines[5], "screen recording granted");
    // The command is a direct child of this test program, so the parent it reports must carry our
    // own pid.
    EXPECT_EQ(lines[6], fmt::format("parent process   velmox_e2e_test (pid {})", getpid()));
    EXPECT_EQ(lines[7], "  NOTE: this grant may belong to the parent process, not to Velmox.");
    EXPECT_EQ(lines[12], "media export     FFmpeg + libvips + Cairo");
    EXPECT_EQ(lines[13], "displays         2");
    EXPECT_EQ(lines[14], fmt::format("  {} 1280x1024 pt at (0,0) scale 1.00", desktop.right_id()));
    EXPECT_EQ(lines[15], fmt::format("  {} 1280x1024 pt at (-1280,0) scale 1.00", desktop.left_id()));

    // Every line also went to the log, for launches without a terminal.
    auto const log = velmox::test::read_file(home.path() / "Library/Logs/Velmox/velmox.log");
    EXPECT_NE(log.find("displays         2"), std::string::npos) << log;
}

// Both variables are taken away, yet the report still succeeds: it shows placeholders for what it
// cannot find instead of stopping.
TEST(DoctorCommand, WithoutHomeOrDisplayShowsNoLogFileAndNoNote)
{
    auto result = velmox_run({ "doctor" }, { { "HOME", std::nullopt }, { "DISPLAY", std::nullopt } });
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    // The full report above has sixteen lines. Here the two monitor rows are gone, and so are five
    // lines ahead of the media line, which moves from index 12 to 7; the note about the parent is
    // one of them.
    ASSERT_EQ(lines.size(), 9u) << result.out;
    EXPECT_EQ(lines[3], "log file         <none>");
    EXPECT_EQ(lines[5], "screen recording DENIED");
    EXPECT_EQ(lines[7], "media export     FFmpeg + libvips + Cairo");
    EXPECT_EQ(lines[8], "displays         0");
}

}
