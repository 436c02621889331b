// The editor as a user meets it: captures made by the built executable in a HOME of the
// test's own, then the editor session with the real window, web view and bundled page on a
// private X server, read through the page and driven with keys through the X server.

#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "live_editor.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <functional>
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

}
