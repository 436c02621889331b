/*
 * Records regions of a two-monitor test desktop and reads the results back: ffprobe and ffmpeg
 * give the movie's format, frame count and pixels, and the pointer track is read from the JSON
 * file beside it. A test fills a RecordRequest, calls start(), keeps the loop turning with
 * run_for() and ends with stop(), which consumes the recording; others stop at a failed start or
 * drop the recording midway. Windows and the mouse are placed in root pixels, while requests and
 * raw pointer events use global points, with global() converting the first to the second. The last
 * test drives the pointer recorder without a movie.
 */
#include "core/record/recording.hpp"

#include "core/appkit.hpp"
#include "core/capture/pump.hpp"
#include "core/display.hpp"
#include "core/pointer/recorder.hpp"
#include "core/json/json.hpp"
#include "desktop_fixture.hpp"
#include "platform/screen_grab.hpp"

// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/core.h>
#include <thread>

namespace velmox_core::record {
namespace {

using namespace std::chrono_literals;
using display::Rect;
using test::Colour;
using velmox::test::TempDir;
using velmox::test::run_process;

struct Probe {
    std::string codec;
    int width = 0;
    int height = 0;
    int frames = 0;
};

// What ffprobe reads from the movie's first video stream, frames counted by decoding.
Probe probe(std::filesystem::path const& movie)
{
    auto result = run_process({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
        "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", movie.string() });
    EXPECT_EQ(result.status, 0) << result.err;
    Probe probe;
    char codec[32] = {};
    // For example "h264,100,50,60" fills all four fields. The limit of 31 leaves room for the
    // terminator in codec, and output that does not match leaves the remaining fields at zero,
    // which the callers' checks then catch.
    std::sscanf(result.out.c_str(), "%31[^,],%d,%d,%d", codec, &probe.width, &probe.height, &probe.frames);
    probe.codec = codec;
    return probe;
}

// One decoded frame, 8-bit RGB rows.
std::string frame_at(std::filesystem::path const& movie, int index)
{
    // The backslash keeps the comma inside eq() from being read as the end of the filter. An index
    // past the last frame gives no pixels, so callers check the size of the result before reading
    // from it.
    auto result = run_process({ "ffmpeg", "-v", "error", "-i", movie.string(), "-vf", fmt::format("select=eq(n\\,{})", index), "-frames:v", "1",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-" });
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

Colour pixel(std::string const& rgb, int width, int x, int y)
{
    // Rows are packed without padding, three bytes a pixel: at width 100, pixel (30, 25) starts at
    // byte (25 * 100 + 30) * 3 = 7590. Nothing checks the range here, so x, y and width have to
    // fit the buffer.
    auto const* p = reinterpret_cast<std::uint8_t const*>(rgb.data()) + (std::size_t(y) * width + x) * 3;
    return { p[0], p[1], p[2] };
}

bool near(Colour a, Colour b)
{
    // Lossy coding and the trip through YUV shift colours a little, so each channel may be off by
    // 24. Green (0, 200, 0) and red (255, 0, 0) are still far apart.
    auto close = [](int l, int r) { return std::abs(l - r) <= 24; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

class RecordTest : public ::testing::Test {
protected:
    test::TwoMonitorDesktop desktop;
    TempDir directory;

    // Root pixels to global points: the primary (right) monitor starts at root x 1280.
    static Rect global(int x, int y, int width, int height) { return { double(x - 1280), double(y), double(width), double(height) }; }

    // Keeps the application's events flowing and the pointer sampled, as the record
    // command does, for `duration`.
    static void run_for(Recording& recording, std::chrono::milliseconds duration)
    {
        auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            // Each round pumps for 25 ms and then samples, so the pointer is read at most about 40
            // times a second, and the whole may overrun the duration by one round.
            capture::pump_appkit_for(25ms);
            recording.sample_pointer();
        }
    }
};

TEST_F(RecordTest, RecordsTheRegionWithClicksAndLeavesOutTheCoveringWindow)
{
    auto keeper = velmox::platform::WindowContentsKeeper::start();
    ASSERT_TRUE(keeper) << keeper.error().full();
    Colour const green { 0, 200, 0 }, red { 255, 0, 0 };
    // The green window fills the recorded region exactly, and the red one made after it covers its
    // left 60 columns. Excluding red must bring back the green beneath, not a hole.
    desktop.solid_window(1400, 200, 101, 51, green);
    auto cover = desktop.solid_window(1400, 200, 60, 51, red);
    // The record command starts the toolkit (for the overlay) before it records.
    appkit::finish_launching_once();
    auto displays = display::active_displays();
    RecordRequest request;
    // The odd size is deliberate: region() must still report 101 by 51, while the movie comes out
    // as 100 by 50. Root x 1400 becomes global x 120.
    request.rect = global(1400, 200, 101, 51);
    request.fps = 30;
    request.shows_cursor = false;
    request.excluded_window_ids = { std::uint32_t(cover) };
    auto movie = directory / "nested" / "capture.mp4";

    // Taken before start() and compared after stop(), so the time measured is never shorter than
    // the recording and can serve as an upper bound for its frames.
    auto started_at = std::chrono::steady_clock::now();
    auto recording = start(request, movie, displays);
    ASSERT_TRUE(recording) << recording.error().full();
    EXPECT_EQ(recording->region(), request.rect);
    std::atomic<bool> clicked = false;
    std::thread clicker([&] {
        // Runs on its own thread because this one has to keep pumping and sampling. The first
        // click falls at (1420, 210) and the next two at (1450, 230), all inside the region, which
        // spans 1400 to 1501 and 200 to 251; the last, at (1700, 600), is outside.
        run_process({ "xdotool", "mousemove", "1420", "210", "sleep", "0.3", "click", "1", "sleep", "0.2", "mousemove", "1450", "230", "click", "3",
            "click", "4", "sleep", "0.2", "mousemove", "1700", "600", "click", "1" });
        clicked = true;
    });
    run_for(*recording, 2000ms);
    clicker.join();
    ASSERT_TRUE(clicked);
    auto stopped = std::move(*recording).stop();
    ASSERT_TRUE(stopped) << stopped.error().full();
    EXPECT_EQ(*stopped, movie);
    // A loaded machine may keep the clicker, and so the recording, going past 2 s; the
    // frames must match the time actually recorded.
    auto recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();

    auto info = probe(movie);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 50);
    // Two seconds at 30 fps make 60 frames, and a tenth may be missing. Above, the limit follows
    // the clock: 2.5 s measured would allow 75 + 6 = 81.
    EXPECT_GE(info.frames, 54);
    EXPECT_LE(info.frames, int(recorded * 30) + 6);
    auto rgb = frame_at(movie, 30);
    // Has to stop the test on a mismatch, as pixel() would otherwise read past the end of a short
    // frame.
    ASSERT_EQ(rgb.size(), 100u * 50 * 3);
    // Column 30 lies where the red window was and column 80 beside it, so the first proves the
    // exclusion and the second that the green window was recorded at all.
    EXPECT_TRUE(near(pixel(rgb, 100, 30, 25), green)) << "the left-out red window shows";
    EXPECT_TRUE(near(pixel(rgb, 100, 80, 25), green));

    auto text = velmox::test::read_file(pointer_track_path(movie));
    ASSERT_EQ(pointer_track_path(movie), directory / "nested" / "capture.pointer.json");
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().full();
    auto count = [&](std::string_view needle) {
        int n = 0;
        // Searching again from one past the last match makes the loop advance and end at npos.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    // Left and right presses; only the left release; the wheel; the click outside is left out.
    EXPECT_EQ(count(R"("k":"down")"), 2) << text;
    EXPECT_EQ(count(R"("k":"up")"), 1) << text;
    EXPECT_EQ(count(R"("k":"scroll")"), 1) << text;
    // Region-relative: the click at root (1420, 210) is at (20, 10) in the movie.
    EXPECT_NE(text.find(R"("x":20.0,"y":10.0,"k":"down")"), std::string::npos) << text;
}

TEST_F(RecordTest, AnExistingOutputFailsAndStaysUntouched)
{
    auto movie = directory / "taken.mp4";
    velmox::test::write_file(movie, "keep me");
    auto displays = display::active_displays();
    RecordRequest request;
    request.rect = global(1400, 200, 100, 50);
    auto recording = start(request, movie, displays);
    ASSERT_FALSE(recording);
    EXPECT_EQ(recording.error().full(), movie.string() + " already exists");
    EXPECT_EQ(velmox::test::read_file(movie), "keep me");
}

TEST_F(RecordTest, DroppingAnUnstoppedRecordingRemovesItsFile)
{
    auto displays = display::active_displays();
    RecordRequest request;
    request.rect = global(1400, 200, 64, 64);
    auto movie = directory / "dropped.mp4";
    {
        auto recording = start(request, movie, displays);
        ASSERT_TRUE(recording) << recording.error().full();
        // Until it is finalised the movie has a hidden name of its own.
        EXPECT_FALSE(std::filesystem::exists(movie));
        // Shows that a hidden file does exist by now, so the empty directory at the end means it
        // was removed, not that it was never made.
        EXPECT_FALSE(std::filesystem::is_empty(directory.path()));
        capture::pump_appkit_for(100ms);
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

}
}

namespace velmox_core::record {
namespace {

TEST_F(RecordTest, HevcInQuickTimeWithSystemAudio)
{
    // The variable has to be set before start() and is removed right after it, ahead of the
    // assertion, so a failed start cannot leave it behind for later tests.
    setenv("VELMOX_SYSTEM_AUDIO_INPUT", "lavfi:sine=frequency=330:sample_rate=44100,arealtime", 1);
    RecordRequest request;
    request.rect = global(1400, 200, 64, 48);
    request.fps = 20;
    request.captures_audio = true;
    request.codec = VideoCodec::Hevc;
    request.container = Container::Mov;
    auto movie = directory / "capture.mov";
    auto displays = display::active_displays();
    auto recording = start(request, movie, displays);
    unsetenv("VELMOX_SYSTEM_AUDIO_INPUT");
    ASSERT_TRUE(recording) << recording.error().full();
    run_for(*recording, 1000ms);
    auto stopped = std::move(*recording).stop();
    ASSERT_TRUE(stopped) << stopped.error().full();
    auto result = run_process({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_tag_string,sample_rate:format=format_name", "-of",
        "csv=p=0", movie.string() });
    ASSERT_EQ(result.status, 0) << result.err;
    // HEVC in this container can be tagged hvc1 or hev1, and Apple's players expect hvc1, so the
    // tag is checked along with the codec.
    EXPECT_NE(result.out.find("hevc,hvc1"), std::string::npos) << result.out;
    // The source runs at 44100 Hz, so 48000 here shows that the sound was resampled.
    EXPECT_NE(result.out.find("aac,mp4a,48000"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("mov,mp4"), std::string::npos) << result.out;
}

TEST_F(RecordTest, RegionFailuresAreWordedForARecording)
{
    auto displays = display::active_displays();
    struct Case {
        Rect rect;
        std::string error;
    };
    // The first region has no width, though it lies on a monitor. The second ends at x -4900, far
    // left of the left monitor, which begins at global x -1280.
    Case const cases[] = {
        { { 10, 10, 0, 20 }, "recording region is empty (0×20)" },
        { { -5000, 0, 100, 100 }, "recording region does not overlap any active display" },
    };
    for (auto const& c : cases) {
        RecordRequest request;
        request.rect = c.rect;
        auto recording = start(request, directory / "never.mp4", displays);
        ASSERT_FALSE(recording);
        EXPECT_EQ(recording.error().full(), c.error);
        EXPECT_FALSE(std::filesystem::exists(directory / "never.mp4"));
    }
}

TEST_F(RecordTest, ARestingPointerIsSampledTwiceASecond)
{
    appkit::finish_launching_once();
    // Root (1300, 20) is global (20, 20), the position each event must carry. Nothing moves the
    // pointer afterwards, so further events can only come from the half-second rule.
    run_process({ "xdotool", "mousemove", "1300", "20" });
    auto recorder = pointer::Recorder::start();
    auto last = std::chrono::steady_clock::now();
    // Long enough for samples due at about 0, 0.5 and 1 s, though a slow machine may fit in just
    // two, the least accepted below.
    auto const end = last + 1100ms;
    // A loaded machine can sample late; the rule is judged against the samples as they came.
    std::chrono::duration<double> longest_wait {};
    while (std::chrono::steady_clock::now() < end) {
        capture::pump_appkit_for(25ms);
        auto const now = std::chrono::steady_clock::now();
        longest_wait = std::max<std::chrono::duration<double>>(longest_wait, now - last);
        last = now;
        recorder.sample();
    }
    auto track = std::move(recorder).stop();
    // One move on the first sample, then one on the first sample half a second after the last.
    ASSERT_GE(track.events.size(), 2u);
    for (std::size_t i = 0; i < track.events.size(); ++i) {
        auto const& event = track.events[i];
        EXPECT_EQ(event.k, pointer::EventKind::Move);
        EXPECT_EQ(event.x, 20);
        EXPECT_EQ(event.y, 20);
        if (i == 0)
            continue;
        auto const gap = event.t - track.events[i - 1].t;
        EXPECT_GE(gap, 0.5) << "event " << i;
        // An event can only be made when sample() is called, so it may come late by up to the
        // longest pause between calls. With a longest pause of 0.025 s the gap may reach 0.535 s.
        EXPECT_LE(gap, 0.5 + longest_wait.count() + 0.01) << "event " << i;
    }
}

}
}
