// `velmox record` run as the built executable against a private X server: real movies,
// read back with ffprobe and ffmpeg.

#include "core/library/library.hpp"
#include "core/record/recording.hpp"
#include "desktop_fixture.hpp"
#include "support/background.hpp"
#include "support/support.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "editor_window.hpp"

#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace velmox_core::test {

// For the messages of failed pixel checks.
static std::ostream& operator<<(std::ostream& stream, Colour colour)
{
    // Defined in Colour's own namespace so that argument-dependent lookup finds it when a gtest
    // message streams a colour.
    return stream << fmt::format("({}, {}, {})", colour.r, colour.g, colour.b);
}

}

namespace {

namespace fs = std::filesystem;
using velmox::test::run_process;
using velmox_core::test::Colour;
using velmox_core::test::TwoMonitorDesktop;

// What ffprobe reads of a movie or GIF: the first video stream, whether there is sound, and
// the container's duration.
struct Probe {
    // Stays empty when the file has no video stream, so comparing it with a codec name also checks
    // that there is a picture at all.
    std::string codec;
    int width = 0;
    int height = 0;
    double duration = 0;
    bool has_audio = false;
};

// ffprobe prints one key=value line per field. A stream's codec_name comes before its codec_type,
// so the name is held until the type tells whose it is. If ffprobe fails, the test is marked as
// failed but goes on with whatever fields were read, the rest keeping their zeros.
Probe probe(fs::path const& file)
{
    auto result = run_process({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height:format=duration",
        "-of", "default=noprint_wrappers=1", file.string() });
    EXPECT_EQ(result.status, 0) << result.err;
    Probe probe;
    std::istringstream lines(result.out);
    std::string codec;
    for (std::string line; std::getline(lines, line);) {
        auto const equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto const key = line.substr(0, equals);
        auto const value = line.substr(equals + 1);
        // The first video stream wins: its codec is taken only while the field is empty, and width
        // and height only while they are zero. A duration of "N/A" is passed over because
        // std::stod would throw on it.
        if (key == "codec_name")
            codec = value;
        else if (key == "codec_type" && value == "audio")
            probe.has_audio = true;
        else if (key == "codec_type" && value == "video" && probe.codec.empty())
            probe.codec = codec;
        else if (key == "width" && probe.width == 0)
            probe.width = std::stoi(value);
        else if (key == "height" && probe.height == 0)
            probe.height = std::stoi(value);
        else if (key == "duration" && value != "N/A")
            probe.duration = std::stod(value);
    }
    return probe;
}

// The frame shown half a second into a movie, as packed RGB.
std::string middle_frame(fs::path const& movie)
{
    // The "-" at the end sends the raw picture to standard output, so result.out holds width ×
    // height × 3 bytes with no header. -nostdin keeps ffmpeg from reading the test's own input.
    auto result = run_process({ "ffmpeg", "-nostdin", "-v", "error", "-ss", "0.5", "-i", movie.string(), "-frames:v", "1",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-" });
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// Rows follow each other without padding, three bytes to a pixel. In a 640 pixel wide frame (320,
// 240) starts at (240 × 640 + 320) × 3 = 461760. A point beyond the data gives a default Colour
// instead of a read past the end, which covers an empty frame too.
Colour pixel(std::string const& rgb, int width, int x, int y)
{
    auto const at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    if (at + 3 > rgb.size())
        return {};
    // The casts matter where char is signed: a blue of 200 is held there as -56.
    return { std::uint8_t(rgb[at]), std::uint8_t(rgb[at + 1]), std::uint8_t(rgb[at + 2]) };
}

// Close enough after H.264's colour conversion and compression.
bool near(Colour a, Colour b)
{
    // Each channel is judged alone. Against a blue of 200, 176 still passes and 175 does not.
    return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
}

// The newline that ends the last line adds no empty entry, so the size is the number of lines
// printed; empty text gives an empty vector.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Matches a line such as "recorded 2.0s (0.1 MB)". Length and size differ from run to run, so only
// their form, with one decimal each, can be checked.
std::regex recorded_line()
{
    return std::regex(R"(recorded [0-9]+\.[0-9]s \([0-9]+\.[0-9] MB\))");
}

// gtest builds this fixture anew for each test, so desktop, home and folder are not shared between
// tests. record() returns once the command has ended, start_record() hands back a running take,
// and record_into_the_editor() is for takes that would otherwise wait on the editor's window. The
// desktop is declared first and so is destroyed last, after the folders.
class RecordTest : public ::testing::Test {
protected:
    TwoMonitorDesktop desktop;
    velmox::test::TempHome home;
    velmox::test::TempDir folder;
    // What the pixel checks look for in a movie. It lies far outside the tolerance of near() from
    // the red that the presenter test uses for its camera.
    static constexpr Colour screen_colour { 40, 120, 200 };

    // The main display is the right monitor: global (0, 0) is root (1280, 0). The pointer
    // rests inside the recorded area so that the recording has a pointer track.
    void SetUp() override
    {
        // Covers the whole right monitor, so a recorded area on the main display shows this colour
        // wherever the pointer is not drawn.
        desktop.solid_window(1280, 0, 1280, 1024, screen_colour);
        desktop.sync();
        // Root x 1300 less 1280 is global 20, so the pointer rests at (20, 20). That is inside
        // even the 64 × 64 areas and the one that starts at (10, 10).
        auto moved = run_process({ "xdotool", "mousemove", "1300", "20" });
        ASSERT_EQ(moved.status, 0) << moved.err;
    }

    // A failure at the top would otherwise show an alert that nobody answers.
    static velmox::test::ProcessResult record(std::vector<std::string> arguments,
        std::map<std::string, std::optional<std::string>> environment = {}, std::string input = {})
    {
        // Assigned after the caller's entries arrive, so it replaces a value given for the same
        // name and leaves the others alone.
        environment["VELMOX_AUTOMATION_CAPTURE"] = "1";
        arguments.insert(arguments.begin(), "record");
        return velmox::test::run_velmox(arguments, { .environment = environment, .input = std::move(input), .stderr_to_file = true });
    }

    // A take filed into the library, which then opens in the editor: the editor is closed
    // as soon as it shows, and the command's result returned.
    velmox::test::ProcessResult record_into_the_editor(std::vector<std::string> arguments)
    {
        // The command does not return until its editor is closed, so it runs on a thread of its
        // own while this one looks for the window. The arguments are copied into the lambda, which
        // keeps them independent of this frame.
        auto running = std::async(std::launch::async, [arguments] { return record(arguments); });
        // The callback polls the future without blocking and turns true once the command has
        // ended, when no editor can be expected any more.
        auto const editor = velmox::test::wait_for_editor_window(
            desktop.display(), [&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // A missing editor is noted without leaving the function: the command's result is still
        // collected, and its message helps to explain the failure. gtest's fatal assertions could
        // not be used here anyway, as they need a function returning void.
        if (editor)
            velmox::test::close_window(desktop.display(), editor->window);
        else
            ADD_FAILURE() << "no editor showed";
        return running.get();
    }

    // A take that runs until the test acts: no duration, standard input open.
    static velmox::test::BackgroundProcess start_record(std::vector<std::string> arguments,
        std::map<std::string, std::optional<std::string>> environment = {})
    {
        environment["VELMOX_AUTOMATION_CAPTURE"] = "1";
        arguments.insert(arguments.begin(), "record");
        auto process = velmox::test::BackgroundProcess::start_velmox(arguments, { .environment = environment });
        // The prompt is the sign that the take has begun. A signal sent earlier could meet a
        // process that is still starting.
        EXPECT_TRUE(process.wait_for_output("press Enter to stop\n")) << "the take did not start";
        // Some frames into the movie.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return process;
    }

    // What a recorder keeps out of sight while it records.
    static std::vector<std::string> hidden_files(fs::path const& directory)
    {
        // Directory order is unspecified, so callers compare the number of names or check for an
        // empty list, not a sequence.
        std::vector<std::string> names;
        for (auto const& item : fs::directory_iterator(directory)) {
            if (item.path().filename().string().starts_with("."))
                names.push_back(item.path().filename().string());
        }
        return names;
    }

    static std::vector<velmox_core::library::domain::Entry> library_entries()
    {
        auto library = velmox_core::library::Library::open();
        // The message is evaluated only when the check fails, so error() is not asked of a library
        // that did open. After a failure the empty list lets the caller go on, with the test
        // already marked as failed.
        EXPECT_TRUE(library) << library.error().full();
        return library ? library->entries : std::vector<velmox_core::library::domain::Entry> {};
    }
};

TEST_F(RecordTest, ForADurationWritesTheMovieAndItsPointerTrackBesideATakenName)
{
    // Takes the requested name before the command runs. The movie must then go to "r 2.mp4", and
    // this text must still be there afterwards.
    velmox::test::write_file(folder / "r.mp4", "someone else's");
    auto result = record({ "--rect", "0,0,640,480", "--duration", "2", "--no-clipboard", "--out", (folder / "r.mp4").string() });
    ASSERT_EQ(result.status, 0) << result.err;
    auto const movie = folder / "r 2.mp4";
    auto lines = lines_of(result.out);
    // Fatal, because the lines are indexed right after it.
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0], "recording 640×480 at 60fps → " + movie.string());
    EXPECT_EQ(lines[1], "stopping in 2s");
    EXPECT_TRUE(std::regex_match(lines[2], recorded_line())) << lines[2];
    EXPECT_EQ(result.err, "");

    EXPECT_EQ(velmox::test::read_file(folder / "r.mp4"), "someone else's");
    auto const movie_probe = probe(movie);
    EXPECT_EQ(movie_probe.codec, "h264");
    EXPECT_EQ(movie_probe.width, 640);
    EXPECT_EQ(movie_probe.height, 480);
    // Two seconds were asked for; the bounds allow for the take starting and stopping a little off
    // the mark.
    EXPECT_GT(movie_probe.duration, 1.5);
    EXPECT_LT(movie_probe.duration, 3.5);
    // The centre of the 640 × 480 frame, well away from the pointer at (20, 20).
    EXPECT_TRUE(near(pixel(middle_frame(movie), 640, 320, 240), screen_colour)) << pixel(middle_frame(movie), 640, 320, 240);
    EXPECT_TRUE(fs::exists(velmox_core::record::pointer_track_path(movie)));
    // A take with --out stays at the path it was given and is not filed.
    EXPECT_TRUE(library_entries().empty());
}

TEST_F(RecordTest, EnterOrTheEndOfStandardInputStopsATakeWithoutDuration)
{
    // The first input is a line holding nothing but Enter, the second ends at once without a byte.
    // Their sizes name the files enter1.mp4 and enter0.mp4, so the second take does not meet a
    // taken name.
    for (std::string input : { "\n", "" }) {
        auto const movie = folder / fmt::format("enter{}.mp4", input.size());
        auto result = record({ "--rect", "10,10,200,100", "--no-clipboard", "--out", movie.string() }, {}, input);
        ASSERT_EQ(result.status, 0) << result.err;
        auto lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), 3u) << result.out;
        EXPECT_EQ(lines[0], "recording 200×100 at 60fps → " + movie.string());
        EXPECT_EQ(lines[1], "press Enter to stop");
        EXPECT_TRUE(std::regex_match(lines[2], recorded_line())) << lines[2];
        auto const movie_probe = probe(movie);
        EXPECT_EQ(movie_probe.width, 200);
        EXPECT_EQ(movie_probe.height, 100);
    }
}

TEST_F(RecordTest, GifBesideTheMovieGoesToTheClipboardAndTheScript)
{
    // A GIF already beside the movie's name is the user's: the new one takes the next name.
    velmox::test::write_file(folder / "g.gif", "mine");
    auto const movie = folder / "g.mp4";
    auto const gif = folder / "g 2.gif";
    // The script prints its first argument and the VELMOX_ variables on standard output, and a
    // note on standard error, so the test sees both what it is handed and where its two outputs
    // go.
    auto result = record({ "--rect", "0,0,1201,300", "--duration", "1", "--gif", "--out", movie.string(), "--script",
        R"(printf '%s %s %sx%s\n' "$VELMOX_TYPE" "$1" "$VELMOX_W" "$VELMOX_H"; echo note >&2)" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    // In order: the recording, its planned stop, the recorded length, the conversion, the saved
    // GIF, the clipboard and last the script's own output.
    ASSERT_EQ(lines.size(), 7u) << result.out;
    EXPECT_EQ(lines[0], "recording 1201×300 at 60fps → " + movie.string());
    EXPECT_EQ(lines[3], "converting to GIF...");
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("saved " + gif.string() + R"( \([0-9]+\.[0-9] MB\))"))) << lines[4];
    EXPECT_EQ(lines[5], "copied file to clipboard");
    EXPECT_EQ(lines[6], "gif " + gif.string() + " 1201x300");
    EXPECT_EQ(result.err, "note\n");

    EXPECT_EQ(velmox::test::read_file(folder / "g.gif"), "mine");
    // The odd column is dropped: 1201 becomes 1200 in the movie, though the first line and the
    // script's VELMOX_W keep the requested 1201.
    EXPECT_EQ(probe(movie).width, 1200);
    auto const gif_probe = probe(gif);
    EXPECT_EQ(gif_probe.codec, "gif");
    // The GIF is held to 800 pixels across, so a picture this wide has to be scaled down.
    EXPECT_LE(gif_probe.width, 800);
    EXPECT_GT(gif_probe.width, 0);
    // An X selection is served by a living client, and the command has already returned here. A
    // successful paste therefore shows that the clipboard outlasts the command.
    auto pasted = run_process({ "xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list" }, { .timeout_seconds = 10 });
    // The entry is a URI, so the space in "g 2.gif" has to appear as %20.
    EXPECT_NE(pasted.out.find("file://" + folder.path().string() + "/g%202.gif"), std::string::npos) << pasted.out;
    EXPECT_TRUE(library_entries().empty());
}

// The GIF quantiser's OpenMP workers sleep as soon as they wait, whatever the user's
// environment asks for; libgomp prints what it read when it loads if OMP_DISPLAY_ENV says so.
TEST_F(RecordTest, GifConversionWorkersSleepWhateverTheEnvironmentAsks)
{
    auto const movie = folder / "quiet.mp4";
    // Asks for the opposite of what is expected: threads that spin while they wait, and for a very
    // long count.
    auto result = record({ "--rect", "0,0,200,100", "--duration", "1", "--gif", "--out", movie.string() },
        { { "OMP_WAIT_POLICY", "ACTIVE" }, { "GOMP_SPINCOUNT", "30000000000" }, { "OMP_DISPLAY_ENV", "VERBOSE" } });
    ASSERT_EQ(result.status, 0) << result.err;
    // Checks the settings libgomp reports on standard error rather than measuring processor time,
    // which would vary with the machine's load.
    EXPECT_NE(result.err.find("OMP_WAIT_POLICY = 'PASSIVE'"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << result.err;
    EXPECT_EQ(probe(folder / "quiet.gif").codec, "gif");
}

TEST_F(RecordTest, AFailingScriptFailsTheCommandAfterTheFileIsMade)
{
    auto const movie = folder / "s.mp4";
    // Zero is a valid duration: the command announces "stopping in 0s" and still leaves a movie.
    // The script's exit status 4 is named in the error, while the command's own status is 1.
    auto result = record({ "--rect", "0,0,64,64", "--duration", "0", "--no-clipboard", "--out", movie.string(), "--script", "exit 4" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines_of(result.out)[1], "stopping in 0s");
    EXPECT_EQ(result.err, "Error: script exited with status Some(4)\n");
    // The script runs once the movie is complete, so its failure does not take the file away.
    EXPECT_TRUE(fs::exists(movie));
}

TEST_F(RecordTest, APlainTakeIsFiledWithEvenSizeAndItsPointerTrack)
{
    // Without --out the take is filed and the editor opens, which is why the helper that closes it
    // is needed. Both sides are odd, so both have to lose a pixel.
    auto result = record_into_the_editor({ "--rect", "0,0,641,481", "--duration", "1" });
    EXPECT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    // The name in the save folder is chosen by the command, so only the folder and the ending can
    // be checked. The size printed is still the requested one.
    EXPECT_TRUE(lines[0].starts_with("recording 641×481 at 60fps → " + (home.path() / "Pictures/screenshots").string() + "/"))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(".mp4")) << lines[0];
    auto entries = library_entries();
    ASSERT_EQ(entries.size(), 1u);
    auto const& entry = entries[0];
    // Ties the printed id to the entry that the library really holds.
    EXPECT_EQ(lines[3], "filed " + entry.id + " — opening the editor");
    EXPECT_EQ(lines[4], "closed without exporting — the take is in the library");

    EXPECT_EQ(entry.kind, velmox_core::library::domain::CaptureKind::Video);
    // The entry records the size of the stored movie, 640 × 480, and not the 641 × 481 of the
    // request.
    EXPECT_EQ(entry.width, 640u);
    EXPECT_EQ(entry.height, 480u);
    auto const dir = home.support_directory() / "library";
    // entry.file is relative to the library's directory.
    EXPECT_EQ(probe(dir / entry.file).width, 640);
    EXPECT_TRUE(fs::exists(velmox_core::record::pointer_track_path(dir / entry.file)));
    // The movie moved into the library; nothing stays in the save folder.
    EXPECT_TRUE(fs::is_empty(home.path() / "Pictures/screenshots"));
}

// A width that is not a whole number of the scaler's vectors: making the library's poster
// once wrote past the end of its picture and the command died in malloc after filing.
TEST_F(RecordTest, ATakeOfAnAwkwardWidthIsFiledWithItsPoster)
{
    // 300 is 18 × 16 + 12, so a row handled sixteen pixels at a time leaves a remainder; it is no
    // multiple of 8 either.
    auto result = record_into_the_editor({ "--rect", "0,0,300,200", "--duration", "1", "--no-clipboard" });
    EXPECT_EQ(result.status, 0) << result.err;
    auto entries = library_entries();
    ASSERT_EQ(entries.size(), 1u);
    auto library = velmox_core::library::Library::open();
    ASSERT_TRUE(library) << library.error().full();
    // The result has two layers: an error, or success that may still hold no poster. Both are
    // ruled out before the size is read.
    auto const poster = library->thumbnail(entries[0].id);
    ASSERT_TRUE(poster) << poster.error().full();
    ASSERT_TRUE(poster->has_value());
    EXPECT_EQ((*poster)->width, 300u);
    EXPECT_EQ((*poster)->height, 200u);
}

// The overlay's recording toolbar lets the keyboard through to the user's windows but keeps
// the keys that stop it.
TEST_F(RecordTest, EscapeOrCtrlWStopsARecordingFromTheOverlay)
{
    for (std::string const key : { "Escape", "ctrl+w" }) {
        auto const movie = folder / (key + ".mp4");
        // With neither --rect nor --duration the area is dragged out on the overlay, and the take
        // runs until it is stopped.
        auto process = velmox::test::BackgroundProcess::start_velmox({ "record", "--out", movie.string(), "--no-clipboard" },
            { .environment = { { "VELMOX_AUTOMATION_CAPTURE", "1" } } });
        // The overlay is up once it holds the pointer.
        bool shown = false;
        // At most 800 tries 25 ms apart, so about 20 seconds for the overlay to appear.
        for (int i = 0; i < 800 && !shown; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            // The grab succeeds while nobody else holds the pointer and fails once the overlay
            // does. A grab that succeeds is given back at once, or the test itself would keep the
            // overlay from getting the pointer.
            shown = XGrabPointer(desktop.display(), DefaultRootWindow(desktop.display()), False, ButtonPressMask, GrabModeAsync,
                        GrabModeAsync, 0, 0, CurrentTime) != GrabSuccess;
            if (!shown)
                XUngrabPointer(desktop.display(), CurrentTime);
            // XUngrabPointer waits for no reply and may sit in Xlib's buffer, so it is pushed to
            // the server before the next pause.
            XSync(desktop.display(), False);
        }
        // finish() is part of the failure message and so runs only when the check fails; otherwise
        // the process carries on.
        ASSERT_TRUE(shown) << key << ": " << process.finish().err;
        // 300 × 200 points from global (100, 100): the main display starts at root x 1280.
        auto const dragged = run_process({ "xdotool", "mousemove", "1380", "100", "mousedown", "1", "mousemove", "1530", "200",
            "mousemove", "1680", "300", "mouseup", "1", "key", "r" });
        ASSERT_EQ(dragged.status, 0) << dragged.err;
        // The stop key is sent only after this prompt, so that it reaches a recording and not the
        // selection before it.
        ASSERT_TRUE(process.wait_for_output("click ■ in the toolbar (or press Esc) to stop\n")) << key << ": " << process.finish().err;
        // Some frames into the movie.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // With no window named, xdotool sends the key through the server like a real key press, so
        // it arrives wherever the keyboard leads.
        auto const pressed = run_process({ "xdotool", "key", key });
        ASSERT_EQ(pressed.status, 0) << pressed.err;
        // Standard input is still open while this waits and no duration was set, so the end of
        // input cannot be what stopped the take.
        auto const result = process.finish(60);
        EXPECT_EQ(result.status, 0) << key << ": " << result.err;
        // A search, not a whole match, because the output holds the lines printed before this one
        // as well.
        EXPECT_TRUE(std::regex_search(result.out, recorded_line())) << key << ": " << result.out;
        auto const taken = probe(movie);
        EXPECT_EQ(taken.codec, "h264") << key;
        EXPECT_EQ(taken.width, 300) << key;
        EXPECT_EQ(taken.height, 200) << key;
        // Well below the 800 ms waited above, since frames may begin late.
        EXPECT_GT(taken.duration, 0.3) << key;
        EXPECT_TRUE(near(pixel(middle_frame(movie), 300, 150, 100), screen_colour)) << key;
    }
}

TEST_F(RecordTest, PresenterModeComposesTheCameraBubbleAndTheMicrophone)
{
    auto const movie = folder / "p.mp4";
    // ffmpeg's lavfi sources stand in for the devices: a plain red picture and a 440 Hz tone. The
    // realtime and arealtime filters pace them by the clock; without these they would be produced
    // as fast as they can be read.
    std::map<std::string, std::optional<std::string>> devices {
        { "VELMOX_CAMERA_INPUT", "lavfi:color=c=red:size=320x240:rate=30,realtime" },
        { "VELMOX_MICROPHONE_INPUT", "lavfi:sine=frequency=440:sample_rate=48000,arealtime" },
    };
    auto result = record({ "--rect", "0,0,320,240", "--duration", "1", "--presenter", "--no-clipboard", "--out", movie.string() }, devices);
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[0], "recording 320×240 at 60fps with camera + microphone → " + movie.string());
    EXPECT_EQ(lines[2], "composing camera + microphone...");
    EXPECT_TRUE(std::regex_match(lines[3], recorded_line())) << lines[3];

    auto const movie_probe = probe(movie);
    EXPECT_EQ(movie_probe.codec, "h264");
    EXPECT_EQ(movie_probe.width, 320);
    EXPECT_TRUE(movie_probe.has_audio);
    // The separate presenter file must be gone once it has been composed into the movie.
    EXPECT_FALSE(fs::exists(folder / "p.presenter.mov"));
    // The bubble sits in the bottom right corner; the screen shows everywhere else (the
    // pointer, drawn in, rests at (20, 20)).
    auto const frame = middle_frame(movie);
    EXPECT_TRUE(near(pixel(frame, 320, 60, 60), screen_colour)) << pixel(frame, 320, 60, 60);
    // (260, 180) is 60 pixels from the right edge and 60 from the bottom, within the bubble. The
    // check above it, at (60, 60), is clear of both bubble and pointer.
    EXPECT_TRUE(near(pixel(frame, 320, 260, 180), Colour { 255, 0, 0 })) << pixel(frame, 320, 260, 180);
}

TEST_F(RecordTest, RefusesBadInputBeforeRecording)
{
    // One refused command line. Each must exit with 1, print exactly this error and nothing on
    // standard output.
    struct Case {
        std::vector<std::string> arguments;
        // An entry of std::nullopt takes the variable out of the child's environment, where an
        // empty string would leave it set. The DISPLAY case depends on this.
        std::map<std::string, std::optional<std::string>> environment;
        std::string error;
    };
    for (auto const& c : std::vector<Case> {
             { { "--rect", "1,2,3" }, {}, "Error: expected x,y,w,h — got 3 value(s)\n" },
             { { "--rect", "0,0,10,10", "--duration", "-1" }, {},
                 "Error: --duration must be a number of seconds from 0 to 86400 (got -1)\n" },
             { { "--rect", "0,0,10,10" }, { { "DISPLAY", std::nullopt } }, "Error: could not open X display: DISPLAY is not set\n" },
         }) {
        auto arguments = c.arguments;
        // Points each command at the folder, so a movie made by mistake would show up in the last
        // check.
        arguments.insert(arguments.end(), { "--out", (folder / "x.mp4").string() });
        auto result = record(arguments, c.environment);
        EXPECT_EQ(result.status, 1) << c.error;
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
    }
    // Hidden files count too, so this also shows that no recorder had begun to write.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(RecordTest, StopSignalsFinishTheTakeAsEnterDoes)
{
    // Ctrl-C, kill and a closed terminal.
    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        // The signal's number keeps the three movies apart, so none of them meets a taken name.
        auto const movie = folder / fmt::format("signal{}.mp4", signal);
        auto recorder = start_record({ "--rect", "0,0,320,240", "--no-clipboard", "--out", movie.string() });
        // Reaches the recorder alone, whereas Ctrl-C at a terminal goes to the whole foreground
        // group.
        recorder.send(signal);
        auto result = recorder.finish();
        // A recorder that died of the signal would give 128 plus its number, 130 for SIGINT. Zero
        // means that it caught the signal and finished.
        EXPECT_EQ(result.status, 0) << strsignal(signal) << ": " << result.err;
        auto lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), 3u) << result.out;
        EXPECT_TRUE(std::regex_match(lines[2], recorded_line())) << lines[2];
        auto const movie_probe = probe(movie);
        EXPECT_EQ(movie_probe.codec, "h264") << strsignal(signal);
        EXPECT_GT(movie_probe.duration, 0.2) << strsignal(signal);
        EXPECT_TRUE(fs::exists(velmox_core::record::pointer_track_path(movie))) << strsignal(signal);
    }
    EXPECT_EQ(hidden_files(folder.path()), std::vector<std::string> {});
}

TEST_F(RecordTest, AKilledRecorderLeavesNothingUnderItsNameAndTheNextTakeRemovesItsFile)
{
    auto const killed_movie = folder / "killed.mp4";
    auto const running_movie = folder / "running.mp4";
    // Two recorders work in the same folder at once, so the later clean-up has to tell a dead
    // one's file from a live one's.
    auto killed = start_record({ "--rect", "0,0,320,240", "--no-clipboard", "--out", killed_movie.string() });
    auto running = start_record({ "--rect", "0,0,320,240", "--no-clipboard", "--out", running_movie.string() });
    killed.send(SIGKILL);
    // SIGKILL cannot be caught, so the recorder gets no chance to tidy up or to finish its movie.
    EXPECT_EQ(killed.finish().status, 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(killed_movie));
    // One hidden file for each recorder, the dead one's included. The movie's own name is not used
    // before the take is complete.
    EXPECT_EQ(hidden_files(folder.path()).size(), 2u);

    // The dead recorder's file goes; the one still recording keeps its own.
    auto next = record({ "--rect", "0,0,64,64", "--duration", "0", "--no-clipboard", "--out", (folder / "next.mp4").string() });
    ASSERT_EQ(next.status, 0) << next.err;
    // The short take has removed its own hidden file as well, so the one left belongs to the
    // recorder still running.
    EXPECT_EQ(hidden_files(folder.path()).size(), 1u);
    running.send(SIGINT);
    auto finished = running.finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
    // Shows that the clean-up did not harm the take that was under way.
    EXPECT_EQ(probe(running_movie).codec, "h264");
    EXPECT_EQ(hidden_files(folder.path()), std::vector<std::string> {});
}

TEST_F(RecordTest, ALostDisplayIsReportedAndWhatWasRecordedKept)
{
    // A second X server apart from the fixture's desktop, so it can be shut down without taking
    // that one along. The optional allows it to be ended in the middle of the test.
    std::optional<velmox::test::XServer> server(velmox::test::XServer::start({ .width = 640, .height = 480 }));
    auto const movie = folder / "lost.mp4";
    auto recorder = start_record({ "--rect", "0,0,320,240", "--no-clipboard", "--out", movie.string() }, { { "DISPLAY", server->display() } });
    server.reset();
    auto result = recorder.finish();
    // A lost display counts as a failure even though the movie is kept, and the message says where
    // to find it.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: the X display closed during the recording; what was recorded is in " + movie.string() + "\n");
    auto const movie_probe = probe(movie);
    EXPECT_EQ(movie_probe.codec, "h264");
    EXPECT_GT(movie_probe.duration, 0.2);
    // The partial movie was finished under its proper name, so no hidden file remains.
    EXPECT_EQ(hidden_files(folder.path()), std::vector<std::string> {});
}

}
