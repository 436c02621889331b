// The editor as a user meets it: captures made by the built executable in a HOME of the
// test's own, then the editor session with the real window, web view and bundled page on a
// private X server, read through the page and driven with keys through the X server.

#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "live_editor.hpp"
#include "support/background.hpp"
#include "support/support.hpp"
#include "support/text_picture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

using velmox_core::library::test::value_or_throw;
using velmox_editor::session::test::LivePage;
using velmox_editor::session::test::run_live_session;
using velmox_editor::session::test::Sent;
using velmox::test::text_png;

// Keys through XTEST reach the window under the pointer, so each test owns its X server.
struct PrivateDesktop {
    PrivateDesktop()
    {
        ::setenv("DISPLAY", server.display().c_str(), 1);
        // Without an accessibility bus GTK would wait for one.
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }
    velmox::test::XServer server = velmox::test::XServer::start();
};

class RealViewTest : private PrivateDesktop, public ::testing::Test {
protected:
    RealViewTest()
    {
        // The web view keeps its storage under these; the user's own must stay untouched.
        ::setenv("XDG_DATA_HOME", (home.path() / ".local" / "share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / ".cache").c_str(), 1);
        // Without it the first-run checklist would cover the gallery.
        velmox::test::write_file(home.support_directory() / "config.json", R"({"onboarding":{"completed":true}})");
    }

    // Runs the built executable in the test's HOME and on its display, as a user would.
    void velmox(std::vector<std::string> const& arguments)
    {
        auto const result = velmox::test::run_velmox(arguments,
            { .environment = { { "VELMOX_AUTOMATION_CAPTURE", "1" } }, .stderr_to_file = true, .timeout_seconds = 90 });
        ASSERT_EQ(result.status, 0) << result.out << result.err;
    }

    // Closes the shown editor window with its Close Window key, as a user would.
    static void close_editor_window()
    {
        auto const window = velmox_editor::session::test::editor_window_on_screen();
        if (window.empty())
            return;
        velmox::test::run_process({ "xdotool", "mousemove", "--window", window, "600", "400", "sleep", "0.5", "key", "ctrl+w" });
    }

    void shoot(int count)
    {
        for (int shot = 1; shot <= count; ++shot)
            velmox({ "shot", "--rect", "0,0,320,240", "--no-annotate", "--out", (folder / fmt::format("shot {}.png", shot)).string() });
    }

    // `velmox edit`: the editor opened on the gallery, closed once `act` returns.
    void edit(std::function<void(LivePage&)> const& act)
    {
        auto library = value_or_throw(velmox_core::library::Library::open());
        auto const outcome = run_live_session(library, { .gallery = true }, act);
        ASSERT_TRUE(outcome) << outcome.error().full();
    }

    velmox::test::TempHome home;
    velmox::test::TempDir folder;
};

// What the gallery's header says and how many of its cards show a loaded thumbnail.
constexpr std::string_view gallery_summary = R"((() => {
    const count = document.querySelector('[data-gallery-count]');
    if (!count)
        return 'no gallery';
    const heading = count.parentElement.querySelector('h2')?.textContent;
    const pictures = [...document.querySelectorAll('[data-open-card] img')].filter((img) => img.complete && img.naturalWidth > 0);
    return `${heading} | ${count.textContent} | ${pictures.length} thumbnails`;
})())";

// The index of the gallery card that holds the focus.
constexpr std::string_view focused_card = "document.activeElement?.closest('[data-card-index]')?.dataset.cardIndex ?? 'none'";

TEST_F(RealViewTest, TheGalleryShowsEveryCaptureWithItsThumbnail)
{
    shoot(3);
    edit([](LivePage& page) {
        EXPECT_EQ(page.wait_for(gallery_summary, "Captures | 3 of 3 captures | 3 thumbnails"),
            "Captures | 3 of 3 captures | 3 thumbnails");
    });
}

// A number the page gave as text; none for anything else.
std::optional<double> number(std::string const& text)
{
    char* end = nullptr;
    double const value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double movie_duration(fs::path const& movie)
{
    auto const probed = velmox::test::run_process(
        { "ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", movie.string() });
    EXPECT_EQ(probed.status, 0) << probed.err;
    return number(probed.out.substr(0, probed.out.find('\n'))).value_or(0);
}

TEST_F(RealViewTest, ARecordingOpenedFromTheGalleryPlaysOnItsTimeline)
{
    // The take is filed and shown in an editor of its own, which the user closes.
    auto take = velmox::test::BackgroundProcess::start_velmox(
        { "record", "--rect", "0,0,320,240", "--duration", "2" }, { .environment = { { "VELMOX_AUTOMATION_CAPTURE", "1" } } });
    ASSERT_TRUE(take.wait_for_output("opening the editor\n", 90)) << take.finish().err;
    for (int attempt = 0; attempt < 10 && !take.wait_for_output("closed without exporting", 5); ++attempt)
        close_editor_window();
    auto const recorded = take.finish();
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_TRUE(recorded.out.ends_with("closed without exporting — the take is in the library\n")) << recorded.out;

    auto const filed = value_or_throw(velmox_core::library::Library::open()).entries;
    ASSERT_EQ(filed.size(), 1u);
    double const length = movie_duration(home.support_directory() / "library" / filed.front().file);
    EXPECT_NEAR(length, 2, 0.6);
    edit([&](LivePage& page) {
        // The gallery puts the focus on its first card once it shows.
        ASSERT_EQ(page.wait_for(focused_card, "0"), "0");
        ASSERT_TRUE(page.press({ "Return" }));
        // The slider's end is the duration the web view read from the movie.
        auto const end = page.wait_for("document.getElementById('timeline')?.getAttribute('aria-valuemax') ?? 'no timeline'",
            [](std::string const& value) { return number(value).value_or(0) > 0; });
        ASSERT_TRUE(number(end)) << end;
        EXPECT_NEAR(*number(end), length, 0.1);

        // Every time `vnow` shows, from before playing on: a poll could miss a short one.
        ASSERT_EQ(page.evaluate(R"((() => {
            const now = document.getElementById('vnow');
            window.shownTimes = [now.textContent];
            new MutationObserver(() => window.shownTimes.push(now.textContent))
                .observe(now, { childList: true, characterData: true, subtree: true });
            return now.textContent;
        })())"),
            "0:00");
        ASSERT_TRUE(page.press({ "space" }));
        auto const shown = page.wait_for("window.shownTimes.join(' ')", [](std::string const& times) { return times.contains("0:01"); });
        EXPECT_TRUE(shown.contains("0:01")) << shown;
    });
}

TEST_F(RealViewTest, SuperNShowsTheNewerCaptureAndCtrlPOpensThePalette)
{
    shoot(2);
    edit([](LivePage& page) {
        // The older capture is the second card, opened from the keyboard.
        ASSERT_EQ(page.wait_for(focused_card, "0"), "0");
        ASSERT_TRUE(page.press({ "l" }));
        ASSERT_EQ(page.wait_for(focused_card, "1"), "1");
        ASSERT_TRUE(page.press({ "Return" }));
        std::string_view const position = "document.getElementById('counter')?.textContent ?? 'no counter'";
        ASSERT_EQ(page.wait_for(position, "2 / 2"), "2 / 2");

        // Whichever of the menu and the page takes the key, the newer capture shows.
        ASSERT_TRUE(page.press({ "super+n" }));
        EXPECT_EQ(page.wait_for(position, "1 / 2"), "1 / 2");
        ASSERT_TRUE(page.press({ "ctrl+p" }));
        EXPECT_EQ(page.wait_for("document.getElementById('commandPalette') !== null", "true"), "true");
    });
}

// The distinct colours (of a sparse sample) of the first frame a new top-level window shows
// on the screen below its menu bar, grabbed from outside as a user sees it; frames the program
// has not drawn into yet, where the server's black and white show through, are passed over.
// None when no window came within 90 s.
std::optional<std::size_t> first_frame_colours()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    Window const root = DefaultRootWindow(display);
    auto const new_window = [&]() -> Window {
        Window found = 0;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, root, &root_return, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
                && !attributes.override_redirect && attributes.width >= 300 && attributes.height >= 300)
                found = children[i];
        }
        if (children)
            XFree(children);
        return found;
    };
    constexpr int menu_bar = 40;
    std::optional<std::size_t> colours;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         !colours && std::chrono::steady_clock::now() < deadline;) {
        Window const window = new_window();
        XWindowAttributes attributes;
        if (!window || !XGetWindowAttributes(display, window, &attributes)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Taken from the root, which never refuses a grab inside the screen.
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, root, 0, menu_bar, &x, &y, &child);
        int const width = std::min(attributes.width, DisplayWidth(display, DefaultScreen(display)) - x);
        int const height = std::min(attributes.height - menu_bar, DisplayHeight(display, DefaultScreen(display)) - y);
        if (x < 0 || y < 0 || width <= 0 || height <= 0)
            continue;
        XImage* image = XGetImage(display, root, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image)
            continue;
        std::set<unsigned long> seen;
        bool drawn = false;
        for (int row = 0; row < height; row += 7) {
            for (int column = 0; column < width; column += 7) {
                auto const pixel = XGetPixel(image, column, row) & 0xffffff;
                drawn = drawn || (pixel != 0 && pixel != 0xffffff);
                seen.insert(pixel);
            }
        }
        XDestroyImage(image);
        if (drawn)
            colours = seen.size();
    }
    XCloseDisplay(display);
    return colours;
}

TEST_F(RealViewTest, TheWindowsFirstFrameOnTheScreenHoldsTheEditor)
{
    shoot(1);
    auto library = value_or_throw(velmox_core::library::Library::open());
    auto const outcome = run_live_session(library, {}, [](LivePage&) {
        auto const colours = first_frame_colours();
        ASSERT_TRUE(colours) << "no editor window came";
        // An empty frame is the one background colour; the editor's controls and the capture
        // bring dozens.
        EXPECT_GT(*colours, 8U) << "the first frame on the screen was empty";
    });
    ASSERT_TRUE(outcome) << outcome.error().full();
}

TEST_F(RealViewTest, ThePictureIsReadFromItsFileAndTheCanvasStaysExportable)
{
    shoot(1);
    auto library = value_or_throw(velmox_core::library::Library::open());
    auto const outcome = run_live_session(library, {}, [](LivePage& page) {
        // Once the picture is on the stage, every layer gives its pixels: a picture from another
        // origin drawn without its leave would make that throw.
        std::string_view const exported = R"((() => {
            const layers = [...document.querySelectorAll('#stage canvas')];
            if (layers.length === 0)
                return 'no stage';
            const first = layers[0];
            if (first.getContext('2d').getImageData(first.width >> 1, first.height >> 1, 1, 1).data[3] === 0)
                return 'no picture';
            return layers.every((layer) => layer.toDataURL('image/png').length > 100) ? 'exportable' : 'empty';
        })())";
        EXPECT_EQ(page.wait_for(exported, "exportable"), "exportable");
        for (auto const& event : page.events())
            EXPECT_NE(event.type, "image") << "the picture was sent through a script";
    });
    ASSERT_TRUE(outcome) << outcome.error().full();
}

bool scan_ended(Sent const& event)
{
    return event.type == "screenshotImport" && event.args.contains(R"("complete")");
}

// What the session told the page about reading text and searching, to explain a failure.
std::string index_events(LivePage const& page)
{
    std::string told;
    for (auto const& event : page.events()) {
        if (event.type == "ocrProgress" || event.type == "searchIndexStatus" || event.type == "captureSearch")
            told += fmt::format("\n{} {}", event.type, event.args);
    }
    return told;
}

TEST_F(RealViewTest, ScreenshotFolderImagesJoinTheLibraryOnceWithSearchableText)
{
    auto const screenshots = home.path() / "Pictures" / "screenshots";
    for (auto const& [name, text] : { std::pair { "plain.png", "Nothing here" }, std::pair { "code.png", "Velmox 4242" } }) {
        auto const png = text_png(text);
        velmox::test::write_file(screenshots / name, std::string(png.begin(), png.end()));
    }
    std::string_view const count = "document.querySelector('[data-gallery-count]')?.textContent ?? 'no gallery'";
    // The count and the folder file of every card shown.
    std::string_view const shown = R"((() => {
        const files = [...document.querySelectorAll('[data-card-index]')].map((card) => card.querySelector('[title^="/"]')?.title);
        return `${document.querySelector('[data-gallery-count]')?.textContent} | ${files.join(', ')}`;
    })())";
    edit([&](LivePage& page) {
        ASSERT_EQ(page.wait_for(count, "2 of 2 captures"), "2 of 2 captures");
        // The gallery asks for the text of each new capture; the index bar tells when both are read.
        ASSERT_EQ(page.wait_for("document.querySelector('[data-index-status]')?.textContent ?? 'no index bar'", "2 searchable · 0 pending"),
            "2 searchable · 0 pending")
            << index_events(page);
        // Typed into the search field. The editor moves the focus once itself as it starts, which
        // may take keys typed meanwhile, so what the field holds is checked.
        std::string typed;
        for (int attempt = 0; attempt < 3 && typed != "4242"; ++attempt) {
            page.evaluate("(() => { const field = document.querySelector('input[type=search]'); field.focus(); field.select(); })()");
            ASSERT_TRUE(page.press({ "4", "2", "4", "2" }));
            typed = page.evaluate("document.querySelector('input[type=search]').value").value_or("");
        }
        ASSERT_EQ(typed, "4242");
        auto const found = page.wait_for(shown, [](std::string const& text) { return text.starts_with("1 of 2 captures |"); });
        EXPECT_TRUE(found.starts_with("1 of 2 captures | ") && found.ends_with("/Pictures/screenshots/code.png")) << found << index_events(page);
    });

    auto const imported = value_or_throw(velmox_core::library::Library::open()).entries;
    ASSERT_EQ(imported.size(), 2u);
    for (auto const& entry : imported) {
        ASSERT_TRUE(entry.provenance);
        auto const* source = std::get_if<velmox_core::library::domain::CaptureProvenance::ScreenshotDirectory>(&entry.provenance->source);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(fs::path(source->file.path).parent_path(), fs::canonical(screenshots));
    }

    // Opened again, the gallery scans the folder again and finds nothing new.
    edit([&](LivePage& page) {
        ASSERT_TRUE(page.wait_for_event(scan_ended));
        for (auto const& event : page.events())
            EXPECT_FALSE(event.type == "screenshotImport" && !scan_ended(event)) << event.args;
        EXPECT_EQ(page.wait_for(count, "2 of 2 captures"), "2 of 2 captures");
    });
    EXPECT_EQ(value_or_throw(velmox_core::library::Library::open()).entries.size(), 2u);
}

}
