// The editor as a user meets it: captures made by the built executable in a HOME of the
// test's own, then the editor session with the real window, web view and bundled page on a
// private X server, read through the page and driven with keys through the X server.

#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "live_editor.hpp"
#include "support/background.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using velmox_core::library::test::value_or_throw;
using velmox_editor::session::test::LivePage;
using velmox_editor::session::test::run_live_session;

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
        auto const found = velmox::test::run_process({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velmox$" }, { .timeout_seconds = 30 });
        auto const window = found.out.substr(0, found.out.find('\n'));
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
        ASSERT_EQ(page.wait_for("document.activeElement?.matches('[data-open-card]') ?? false", "true"), "true");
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
        ASSERT_EQ(page.wait_for("document.activeElement?.closest('[data-card-index]')?.dataset.cardIndex ?? 'none'", "0"), "0");
        ASSERT_TRUE(page.press({ "l" }));
        ASSERT_EQ(page.wait_for("document.activeElement?.closest('[data-card-index]')?.dataset.cardIndex ?? 'none'", "1"), "1");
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

}
