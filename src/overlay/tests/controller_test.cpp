/*
 * Takes the overlay through its life, from present through run, begin_recording and close to
 * dismiss, and reads the results from the shared state and from the X server. The fixture's fields
 * are the inputs, and the lambdas made by services() read them when called, so a test can set them
 * before present or change them while the overlay is up. A failed present must give the lock back,
 * close must keep it and dismiss must release it. The last test needs no display and covers only
 * the choice of the source application's name.
 */
#include "overlay/controller.hpp"

#include "support/support.hpp"

#include <filesystem>

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velmox_overlay::controller {
namespace {

using state::DisplayInfo;
using state::Instant;

// Stands in for the held lock and reports its own destruction through a flag in the fixture. The
// flag is held by reference, so the lease must not outlive the fixture; the overlays that own
// leases are locals of the test bodies, which end first.
struct FakeLease : OverlayLease {
    explicit FakeLease(bool& released_)
        : released(released_)
    {
    }
    ~FakeLease() override { released = true; }
    bool& released;
};

// A real overlay on the tests' X server, with the lock, the window list, the screen grab
// and the clock replaced so that each test states them.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The X display has to be there before GTK is initialised, since gtk_init_check connects
        // to it.
        velmox::test::shared_display();
        // The accessibility bridge costs most of a second at start-up and nothing here reads it.
        setenv("NO_AT_BRIDGE", "1", 0);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    // The lambdas capture `this`, so the returned Services may only be used while the fixture
    // lives.
    Services services()
    {
        Services s;
        s.take_lock = [this]() -> std::expected<std::unique_ptr<OverlayLease>, PresentError> {
            if (lock_held_elsewhere)
                return std::unexpected(OverlayAlreadyActive {});
            // Reset for each lease taken, so that `released` speaks of the latest one.
            released = false;
            return std::make_unique<FakeLease>(released);
        };
        s.finish_launching = [] { return gtk_init_check(nullptr, nullptr) != 0; };
        s.is_main_thread = [this] { return on_main_thread; };
        s.screens = [this] { return Screens { displays, { 0, 0 } }; };
        s.windows = [this] { return windows; };
        // Records the bounds of each capture, which lets a test count the captures, and returns a
        // blank image of the same size.
        s.capture_display = [this](Rect const& bounds, std::span<std::uint32_t const>) -> velmox::Result<velmox_core::Image> {
            captured.push_back(bounds);
            return velmox_core::Image::blank(std::uint32_t(bounds.width), std::uint32_t(bounds.height));
        };
        s.clock = [this] { return now; };
        return s;
    }

    std::expected<Overlay, PresentError> present(SelectionMode mode, std::optional<Rect> initial = std::nullopt)
    {
        return Overlay::present(mode, initial, services());
    }

    static Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

    // The rectangles of a window's shape of `kind` (ShapeBounding or ShapeInput), as the server has it.
    static std::vector<XRectangle> shape(std::uint32_t window, int kind)
    {
        // Sends the pending requests and waits for the server to handle them, so that the answer
        // includes shape changes GDK had only queued.
        gdk_display_sync(gdk_display_get_default());
        int count = 0;
        int ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(x_display(), window, kind, &count, &ordering);
        std::vector<XRectangle> out(rectangles, rectangles + count);
        XFree(rectangles);
        return out;
    }

    static bool shape_contains(std::vector<XRectangle> const& rectangles, int x, int y)
    {
        // Right and bottom edges are exclusive: a rectangle at x 0 with width 200 contains 199 but
        // not 200.
        return std::any_of(rectangles.begin(), rectangles.end(), [&](XRectangle const& r) {
            return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
        });
    }

    // A window that no longer exists is not viewable either.
    static bool is_viewable(std::uint32_t window)
    {
        GdkDisplay* display = gdk_display_get_default();
        gdk_display_sync(display);
        // Asking about a destroyed window raises an X error, which would end the test program by
        // default. The trap absorbs it, and the failed call then makes the result false.
        gdk_x11_display_error_trap_push(display);
        XWindowAttributes attributes {};
        bool viewable = XGetWindowAttributes(x_display(), window, &attributes) && attributes.map_state == IsViewable;
        gdk_x11_display_error_trap_pop_ignored(display);
        return viewable;
    }

    bool lock_held_elsewhere = false;
    bool released = false;
    bool on_main_thread = true;
    std::vector<DisplayInfo> displays { { 0, 0, 1920, 1080, 1.0, 7 } };
    velmox::Result<std::vector<ShareableWindow>> windows = std::vector<ShareableWindow> {};
    std::vector<Rect> captured;
    // Moves only when a test moves it, so times can be compared exactly.
    Instant now {};
};

TEST_F(ControllerTest, FailuresShowNothingAndHoldNoLock)
{
    // Each step removes the obstacle of the one before, so the next present fails for its own
    // reason.
    lock_held_elsewhere = true;
    auto busy = present(SelectionMode::DecideOnRelease);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(std::holds_alternative<OverlayAlreadyActive>(busy.error()));
    EXPECT_EQ(to_error(busy.error()).message, "another Velmox capture or recording overlay is already active");
    EXPECT_TRUE(captured.empty()) << "nothing was grabbed or shown";

    lock_held_elsewhere = false;
    on_main_thread = false;
    auto off_thread = present(SelectionMode::DecideOnRelease);
    ASSERT_FALSE(off_thread);
    EXPECT_EQ(to_error(off_thread.error()).message, "the overlay must run on the main thread");

    on_main_thread = true;
    displays.clear();
    auto no_displays = present(SelectionMode::DecideOnRelease);
    ASSERT_FALSE(no_displays);
    EXPECT_EQ(to_error(no_displays.error()).message, "no active displays available");
    // The flag starts false and only a FakeLease's destructor sets it, so true proves that a lease
    // was taken and destroyed on a failing path.
    EXPECT_TRUE(released) << "the lock taken before the failure is given up";
}

// The real lock on overlay.lock: one overlay at a time, until the first is released.
TEST_F(ControllerTest, OverlayLockInTheSupportDirectory)
{
    // Sends the support directory to a temporary home, so the real lock file is not the user's
    // own. It must be in place before the first present.
    velmox::test::TempHome home;
    auto with_lock = services();
    // Only the lock comes from the platform; windows, screens and clock stay under the fixture's
    // control.
    with_lock.take_lock = platform_services().take_lock;
    auto first = Overlay::present(SelectionMode::DecideOnRelease, std::nullopt, with_lock);
    ASSERT_TRUE(first) << to_error(first.error()).full();
    EXPECT_TRUE(std::filesystem::exists(home.support_directory() / "overlay.lock"));

    auto second = Overlay::present(SelectionMode::DecideOnRelease, std::nullopt, with_lock);
    ASSERT_FALSE(second);
    EXPECT_TRUE(std::holds_alternative<OverlayAlreadyActive>(second.error()));
    EXPECT_FALSE(first->shared()->window_ids().empty()) << "the first overlay is untouched";

    // The first overlay has to be gone before the third present, which would otherwise be refused
    // like the second.
    std::move(*first).dismiss();
    auto third = Overlay::present(SelectionMode::DecideOnRelease, std::nullopt, with_lock);
    EXPECT_TRUE(third) << "released with the overlay";
}

TEST_F(ControllerTest, OverlayLockWithoutHome)
{
    velmox::test::TempHome home;
    // Removed after TempHome is set up, so the platform's lock has no home in which to find its
    // directory.
    unsetenv("HOME");
    auto with_lock = services();
    with_lock.take_lock = platform_services().take_lock;
    auto overlay = Overlay::present(SelectionMode::DecideOnRelease, std::nullopt, with_lock);
    ASSERT_FALSE(overlay);
    EXPECT_EQ(to_error(overlay.error()).message, "HOME is not set");
}

TEST_F(ControllerTest, PresentCloseAndDismiss)
{
    // Only "Editor" passes the filter: "Narrow" is 39 points wide and "Hidden" is not on screen.
    // Being first in the list also makes it the front window.
    windows = std::vector<ShareableWindow> {
        { { 100, 100, 400, 300 }, 42, "Editor", "notes", true },
        { { 600, 100, 39, 300 }, 43, "Narrow", "too narrow", true },
        { { 600, 500, 400, 300 }, 44, "Hidden", "not on screen", false },
    };
    auto overlay = present(SelectionMode::Keep);
    ASSERT_TRUE(overlay) << to_error(overlay.error()).full();
    auto& shared = *overlay->shared();
    EXPECT_EQ(overlay->source_application(), "Editor") << "the front window's application";
    ASSERT_EQ(shared.state.snap_targets.size(), 1u);
    EXPECT_EQ(shared.state.snap_targets.front().window_id, 42u);
    EXPECT_EQ(shared.state.flip_height, 1080);

    // Display panels come first and the toolbar panel last. The ids are copied here because close
    // empties the list, and ids[0] is still needed afterwards to ask the server about the window.
    auto ids = shared.window_ids();
    ASSERT_EQ(ids.size(), 2u) << "one display panel and the toolbar panel";
    EXPECT_TRUE(is_viewable(ids[0]));
    EXPECT_FALSE(is_viewable(ids[1])) << "the toolbar waits for a selection";
    // Without a compositing manager the panel needs the display as its backdrop; one
    // capture serves it and the loupe.
    EXPECT_EQ(captured, (std::vector<Rect> { { 0, 0, 1920, 1080 } }));

    // Closing twice must do no harm; the second call finds the panels already gone.
    overlay->close();
    overlay->close();
    EXPECT_FALSE(is_viewable(ids[0]));
    EXPECT_TRUE(shared.window_ids().empty());
    EXPECT_FALSE(released) << "closing keeps the lock";
    // Dismissing consumes the overlay. `shared` is a plain reference obtained through it, so
    // nothing below this line may use it.
    std::move(*overlay).dismiss();
    EXPECT_TRUE(released);
}

TEST_F(ControllerTest, CaptureContextLeavesTheOverlayOut)
{
    auto overlay = present(SelectionMode::DecideOnRelease);
    ASSERT_TRUE(overlay);
    // The panel's id exists only once the overlay is presented, so the window list that contains
    // it is filled in afterwards; capture_context has to list the windows afresh to see it.
    auto panel = overlay->shared()->window_ids().front();
    // The panel covering the display would match a full-display rectangle exactly.
    windows = std::vector<ShareableWindow> {
        { { 0, 0, 1920, 1080 }, panel, "velmox", "overlay", true },
        { { 1, 0, 1919, 1080 }, 51, "Browser", "page", true },
    };
    // The browser fits with its left edge 1 point off and its right edge equal at 1920. Were the
    // overlay's panel counted too, two windows would fit and the exact one would be the overlay
    // itself.
    auto context = overlay->capture_context({ 0, 0, 1920, 1080 });
    EXPECT_EQ(context.source_window_id, 51u);
    EXPECT_EQ(context.window_title, "page");
    EXPECT_EQ(context.source_app, "Browser");
}

TEST_F(ControllerTest, CountdownLetsTheMouseThroughOnEveryDisplayAndDecides)
{
    // Two displays side by side give three windows: ids 0 and 1 are the display panels and id 2 is
    // the toolbar.
    displays = { { 0, 0, 960, 1080, 1.0, 1 }, { 960, 0, 960, 1080, 1.0, 2 } };
    struct Case {
        char const* name;
        Rect selection;
        OverlayAction action;
    };
    // A width of 0 makes the selection unusable, so the same expired countdown ends in Cancel
    // instead of Capture.
    Case const cases[] = {
        { "usable selection", { 100, 100, 300, 200 }, OverlayAction::Capture },
        { "less than a whole point", { 100, 100, 0, 200 }, OverlayAction::Cancel },
    };
    for (auto const& c : cases) {
        auto overlay = present(SelectionMode::Keep, c.selection);
        ASSERT_TRUE(overlay) << c.name;
        auto& s = overlay->shared()->state;
        s.countdown = state::Countdown::start(3, now);
        // The clock stands still while run() works, so it is moved to the deadline beforehand. A
        // countdown is pending only while now is before the deadline; at exactly 3 seconds it has
        // run out.
        now += std::chrono::seconds(3);
        auto outcome = overlay->run();
        EXPECT_EQ(outcome.action, c.action) << c.name;
        if (c.action == OverlayAction::Capture) {
            EXPECT_EQ(outcome.rect(), c.selection) << c.name;
        }
        EXPECT_FALSE(s.countdown) << c.name;
        auto ids = overlay->shared()->window_ids();
        ASSERT_EQ(ids.size(), 3u);
        // An empty input shape makes the window transparent to the pointer while it stays visible.
        // A window whose input shape was never set reports its default area, so empty means the
        // overlay set it.
        EXPECT_TRUE(shape(ids[0], ShapeInput).empty()) << c.name;
        EXPECT_TRUE(shape(ids[1], ShapeInput).empty()) << c.name;
        EXPECT_FALSE(shape(ids[2], ShapeInput).empty()) << "the toolbar keeps taking clicks";
        std::move(*overlay).dismiss();
    }
}

TEST_F(ControllerTest, RecordingToolbarClicksThroughAndLeavesTheRegionClean)
{
    auto overlay = present(SelectionMode::Keep, Rect { 200, 100, 400, 300 });
    ASSERT_TRUE(overlay);
    auto& s = overlay->shared()->state;
    // Decided before run() starts, so no input has to be simulated to end it.
    s.outcome.action = OverlayAction::Record;
    EXPECT_EQ(overlay->run().action, OverlayAction::Record) << "a decided outcome returns at once";

    // Moves the clock off its starting value, so the check of recording_started shows that
    // begin_recording read the time.
    now += std::chrono::seconds(5);
    overlay->begin_recording();
    EXPECT_TRUE(s.recording);
    EXPECT_EQ(s.recording_started, now);
    // The Record decision must be cleared when recording begins, or the next run() would return at
    // once with it.
    EXPECT_FALSE(s.outcome.decided());
    ASSERT_TRUE(s.toolbar);
    EXPECT_EQ(s.toolbar->width, 116);

    auto ids = overlay->shared()->window_ids();
    EXPECT_TRUE(shape(ids[0], ShapeInput).empty()) << "clicks go to the windows below";
    auto bounding = shape(ids[0], ShapeBounding);
    // The selection covers x 200 to 600 and y 100 to 400 with the far edges excluded. Its first
    // pixel (200, 100) and last pixel (599, 399) therefore lie in the hole, while x 199 and x 600
    // still belong to the panel.
    EXPECT_FALSE(shape_contains(bounding, 400, 250)) << "the recorded region is a hole in the panel";
    EXPECT_FALSE(shape_contains(bounding, 200, 100));
    EXPECT_FALSE(shape_contains(bounding, 599, 399));
    EXPECT_TRUE(shape_contains(bounding, 199, 250));
    EXPECT_TRUE(shape_contains(bounding, 600, 250));
    EXPECT_TRUE(shape_contains(bounding, 10, 10));
    EXPECT_TRUE(is_viewable(ids[1])) << "the stop button shows";
}

TEST(SourceApplication, EnvironmentFirstUnlessBlank)
{
    // Supplies the fallback name, used when the environment gives none that is usable.
    auto frontmost = [] { return std::optional<std::string>("Terminal"); };
    struct Case {
        std::optional<std::string_view> environment;
        std::optional<std::string> expected;
    };
    // White space is trimmed only to decide whether the value is blank; a usable value keeps its
    // spaces. The byte 0xff cannot occur in UTF-8, so that value falls back to the front
    // application as well.
    Case const cases[] = {
        { std::nullopt, "Terminal" },
        { "", "Terminal" },
        { "   ", "Terminal" },
        { "\u3000\t", "Terminal" }, // ideographic space and a tab are white space too
        { " Figma ", " Figma " },  // used untrimmed
        { "Safari", "Safari" },
        { "bad \xff name", "Terminal" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(choose_source_application(c.environment, frontmost), c.expected) << c.environment.value_or("(unset)");
}

}
}
