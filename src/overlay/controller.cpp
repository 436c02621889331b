#include "overlay/controller.hpp"

#include "core/text/unicode.hpp"
#include "overlay/drawing.hpp"
#include "overlay/gdk_events.hpp"
#include "overlay/modifier_keys.hpp"
#include "overlay/view.hpp"
#include "platform/lock_modifiers.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/keysym.h>
// After Xlib, which it needs.
#include <X11/extensions/shape.h>

namespace velmox_overlay::controller {

namespace {

constexpr char const* log_target = "velmox_overlay::controller";

using state::Shared;

struct RegionDeleter {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDeleter>;

struct CursorDeleter {
    void operator()(GdkCursor* cursor) const { g_object_unref(cursor); }
};

cairo_rectangle_int_t outward(Rect const& r)
{
    int left = int(std::floor(r.x));
    int top = int(std::floor(r.y));
    return { left, top, int(std::ceil(r.x + r.width)) - left, int(std::ceil(r.y + r.height)) - top };
}

// GDK keeps a toplevel's bounding shape to itself rather than giving it to the server, so
// the shape goes to the X server directly.
void set_bounding_shape(GdkWindow* window, cairo_region_t const* region)
{
    std::vector<XRectangle> rectangles;
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        rectangles.push_back({ short(r.x), short(r.y), static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height) });
    }
    XShapeCombineRectangles(gdk_x11_display_get_xdisplay(gdk_window_get_display(window)), gdk_x11_window_get_xid(window),
        ShapeBounding, 0, 0, rectangles.data(), int(rectangles.size()), ShapeSet, YXBanded);
}

std::optional<Point> pointer_location(Point root_origin)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer)
        return std::nullopt;
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return Point { x - root_origin.x, y - root_origin.y };
}

class GdkPanel;

// The panels' windows, to route their events to them.
std::vector<GdkPanel*>& live_panels()
{
    static std::vector<GdkPanel*> panels;
    return panels;
}

void route_event(GdkEvent* event, gpointer);

// One override-redirect window: the panel of a display, or the toolbar panel. It draws the
// overlay's picture and hands its events to its view. It is a bare GDK window: a GTK window
// would have GTK load its theme first, some 30 ms before the first panel shows, for a
// picture that is drawn here in full anyway.
class GdkPanel final : public state::Panel {
public:
    GdkPanel(std::shared_ptr<Shared> shared, view::OverlayViewKind kind, Rect frame, Point root_origin,
        drawing::SurfacePtr backdrop, bool composited)
        : m_shared(shared)
        , m_view(std::move(shared), kind)
        , m_frame(frame)
        , m_root_origin(root_origin)
        , m_backdrop(std::move(backdrop))
        , m_composited(composited)
    {
        m_size = size_of(m_frame, m_root_origin);
        GdkWindowAttr attributes {};
        // A temporary window is override-redirect: no window manager decorates, moves or
        // focuses it.
        attributes.window_type = GDK_WINDOW_TEMP;
        attributes.wclass = GDK_INPUT_OUTPUT;
        attributes.x = m_size.x;
        attributes.y = m_size.y;
        attributes.width = m_size.width;
        attributes.height = m_size.height;
        attributes.event_mask = GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK
            | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK;
        int mask = GDK_WA_X | GDK_WA_Y;
        if (composited) {
            attributes.visual = gdk_screen_get_rgba_visual(gdk_screen_get_default());
            if (attributes.visual)
                mask |= GDK_WA_VISUAL;
        }
        m_window = gdk_window_new(nullptr, &attributes, mask);
        if (m_view.kind() == view::OverlayViewKind::Toolbar && !m_composited)
            shape_toolbar();
        GdkDisplay* display = gdk_window_get_display(m_window);
        std::unique_ptr<GdkCursor, CursorDeleter> cursor(gdk_cursor_new_from_name(display, view::gdk_cursor_name(m_view.cursor())));
        // A server without a cursor theme still has the core cursor font.
        if (!cursor)
            cursor.reset(gdk_cursor_new_for_display(display, m_view.cursor() == view::Cursor::Arrow ? GDK_LEFT_PTR : GDK_CROSSHAIR));
        gdk_window_set_cursor(m_window, cursor.get());
        // GTK hands events only to its own widgets: the panels' go through a handler that
        // gives every other event to GTK as before.
        static bool const routed = (gdk_event_handler_set(route_event, nullptr, nullptr), true);
        (void)routed;
        live_panels().push_back(this);
    }

    ~GdkPanel() override
    {
        std::erase(live_panels(), this);
        gdk_window_destroy(m_window);
    }

    GdkPanel(GdkPanel const&) = delete;
    GdkPanel& operator=(GdkPanel const&) = delete;

    void mark_needs_display() override { gdk_window_invalidate_rect(m_window, nullptr, FALSE); }

    std::uint32_t window_number() const override { return std::uint32_t(gdk_x11_window_get_xid(m_window)); }

    bool is_visible() const override { return gdk_window_is_visible(m_window); }

    void set_frame(Rect const& frame) override
    {
        m_frame = frame;
        m_size = size_of(m_frame, m_root_origin);
        gdk_window_move_resize(m_window, m_size.x, m_size.y, m_size.width, m_size.height);
        if (m_view.kind() == view::OverlayViewKind::Toolbar && !m_composited)
            shape_toolbar();
        mark_needs_display();
    }

    void order_front() override
    {
        gdk_window_show(m_window);
        gdk_window_raise(m_window);
    }

    void order_out() override { gdk_window_hide(m_window); }

    GdkWindow* gdk_window() const { return m_window; }

    // An empty input shape lets every click through to the windows below.
    void set_ignores_mouse(bool ignores)
    {
        if (!ignores) {
            gdk_window_input_shape_combine_region(m_window, nullptr, 0, 0);
            return;
        }
        RegionPtr nothing(cairo_region_create());
        gdk_window_input_shape_combine_region(m_window, nothing.get(), 0, 0);
    }

    // Cuts `hole` (global points) out of the window itself, so that a recording of the region
    // sees the screen and never the dimming, with or without a compositing manager.
    void cut_hole(Rect const& hole)
    {
        cairo_rectangle_int_t whole { 0, 0, m_size.width, m_size.height };
        RegionPtr shape(cairo_region_create_rectangle(&whole));
        Rect frame = window_frame();
        auto cut = outward({ hole.x - frame.x, hole.y - frame.y, hole.width, hole.height });
        cairo_region_subtract_rectangle(shape.get(), &cut);
        set_bounding_shape(m_window, shape.get());
    }

    bool owns(GdkWindow const* window) const { return window == m_window; }

    void handle(GdkEvent* event)
    {
        if (event->type == GDK_EXPOSE)
            draw(event->expose.region);
        else
            view::dispatch_gdk_event(m_view, event, m_root_origin);
    }

private:
    // Whole pixels: the window system places windows on the pixel grid.
    static cairo_rectangle_int_t size_of(Rect const& frame, Point root_origin)
    {
        auto r = outward({ frame.x + root_origin.x, frame.y + root_origin.y, frame.width, frame.height });
        return { r.x, r.y, std::max(r.width, 1), std::max(r.height, 1) };
    }

    // Without a compositing manager the rounded corners could not be transparent; the
    // window's own shape leaves them out.
    void shape_toolbar()
    {
        drawing::SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A1, m_size.width, m_size.height));
        cairo_t* cr = cairo_create(mask.get());
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        auto& s = m_shared->state;
        if (s.toolbar) {
            // The same rounded frame that the picture fills.
            double radius = 7;
            double w = m_size.width;
            double h = m_size.height;
            cairo_new_sub_path(cr);
            cairo_arc(cr, w - radius, radius, radius, -M_PI / 2, 0);
            cairo_arc(cr, w - radius, h - radius, radius, 0, M_PI / 2);
            cairo_arc(cr, radius, h - radius, radius, M_PI / 2, M_PI);
            cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        RegionPtr region(gdk_cairo_region_create_from_surface(mask.get()));
        set_bounding_shape(m_window, region.get());
    }

    Rect window_frame() const
    {
        return { m_size.x - m_root_origin.x, m_size.y - m_root_origin.y, double(m_size.width), double(m_size.height) };
    }

    void draw(cairo_region_t const* region)
    {
        GdkDrawingContext* context = gdk_window_begin_draw_frame(m_window, region);
        cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
        auto const& shared = *m_shared;
        if (m_view.kind() == view::OverlayViewKind::Toolbar)
            drawing::paint_toolbar_panel(cr, { shared.state, window_frame(), shared.now() });
        else
            drawing::paint_selection_panel(cr,
                { shared.state, shared.displays, shared.loupe_snapshots, window_frame(), pointer_location(m_root_origin), shared.now() },
                m_backdrop.get());
        gdk_window_end_draw_frame(m_window, context);
    }

    std::shared_ptr<Shared> m_shared;
    view::OverlayView m_view;
    Rect m_frame;
    Point m_root_origin;
    drawing::SurfacePtr m_backdrop;
    bool m_composited;
    cairo_rectangle_int_t m_size {};
    GdkWindow* m_window = nullptr;
};

void route_event(GdkEvent* event, gpointer)
{
    auto const& panels = live_panels();
    auto owner = std::find_if(panels.begin(), panels.end(), [&](GdkPanel const* panel) { return panel->owns(event->any.window); });
    if (owner == panels.end())
        gtk_main_do_event(event);
    else
        (*owner)->handle(event);
}

GdkPanel& gdk_panel(state::Panel& panel)
{
    // Every panel of a presented overlay is made here.
    return static_cast<GdkPanel&>(panel);
}

bool countdown_set(state::OverlayState const& s)
{
    return s.countdown.has_value();
}

// Runs one round of the application's events, waiting at most `limit` for one (without a
// limit, until one arrives).
void iterate_main_context(std::optional<std::chrono::milliseconds> limit)
{
    // A day stands for no limit: the loop only ever ends on an event.
    velmox::platform::run_event_loop_once(velmox::platform::EventLoop::Application, limit.value_or(std::chrono::hours(24)));
}

// While recording the panels let every key through to the user's windows, except the keys
// that stop the recording: Escape (alone or with Command) and Command-W, taken with passive
// grabs on the root window for as long as the overlay waits for the stop. A key another
// client has grabbed already stays with it; the stop button still works.
class RecordingStopKeys {
public:
    explicit RecordingStopKeys(state::OverlayState& state)
        : m_state(state)
    {
        GdkDisplay* gdk_display = gdk_display_get_default();
        if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
            return;
        m_display = gdk_x11_display_get_xdisplay(gdk_display);
        m_locks = velmox::platform::lock_modifiers(m_display);
        // GDK's core modifier bits are X's.
        auto const& command_key = view::modifier_key(view::ModifierRole::Command);
        unsigned const command = command_key.gdk_mask;
        struct Wanted {
            KeySym key;
            unsigned modifiers;
        };
        Wanted const wanted[] = { { XK_Escape, 0 }, { XK_Escape, command }, { XK_w, command } };
        // Presses reach the root window, which GDK has no window of its own for.
        gdk_window_add_filter(nullptr, filter, this);
        Window root = DefaultRootWindow(m_display);
        for (auto const& key : wanted) {
            KeyCode code = XKeysymToKeycode(m_display, key.key);
            if (!code)
                continue;
            gdk_x11_display_error_trap_push(gdk_display);
            for (unsigned variant : velmox::platform::lock_variants(m_locks))
                XGrabKey(m_display, code, key.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
            if (int error = gdk_x11_display_error_trap_pop(gdk_display); error != 0) {
                velmox::log::warn(log_target, "could not take {}{} to stop the recording (X error {})",
                    key.modifiers ? fmt::format("{}+", command_key.label) : "", XKeysymToString(key.key), error);
                ungrab({ code, key.modifiers });
                continue;
            }
            m_grabs.push_back({ code, key.modifiers });
        }
    }

    ~RecordingStopKeys()
    {
        if (!m_display)
            return;
        gdk_window_remove_filter(nullptr, filter, this);
        for (auto const& grab : m_grabs)
            ungrab(grab);
        // The keys go back to the other windows now, not at the toolkit's next request.
        XFlush(m_display);
    }

    RecordingStopKeys(RecordingStopKeys const&) = delete;
    RecordingStopKeys& operator=(RecordingStopKeys const&) = delete;

private:
    struct Grab {
        KeyCode code;
        unsigned modifiers;
    };

    void ungrab(Grab const& grab)
    {
        GdkDisplay* gdk_display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned variant : velmox::platform::lock_variants(m_locks))
            XUngrabKey(m_display, grab.code, grab.modifiers | variant, DefaultRootWindow(m_display));
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        auto const* event = static_cast<XEvent const*>(native);
        if (event->type != KeyPress && event->type != KeyRelease)
            return GDK_FILTER_CONTINUE;
        auto& keys = *static_cast<RecordingStopKeys*>(data);
        unsigned const state = event->xkey.state & ~keys.m_locks & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        bool const ours = std::any_of(keys.m_grabs.begin(), keys.m_grabs.end(),
            [&](Grab const& grab) { return grab.code == event->xkey.keycode && grab.modifiers == state; });
        if (!ours)
            return GDK_FILTER_CONTINUE;
        if (event->type == KeyPress)
            keys.m_state.outcome.action = OverlayAction::Cancel;
        return GDK_FILTER_REMOVE;
    }

    state::OverlayState& m_state;
    Display* m_display = nullptr;
    unsigned m_locks = 0;
    std::vector<Grab> m_grabs;
};

std::vector<SnapTarget> snap_targets_without(std::vector<SnapTarget> targets, std::vector<std::uint32_t> const& own_windows)
{
    std::erase_if(targets, [&](SnapTarget const& target) {
        return std::find(own_windows.begin(), own_windows.end(), target.window_id) != own_windows.end();
    });
    return targets;
}

std::optional<std::string> frontmost_application(velmox::Result<std::vector<ShareableWindow>> const& windows)
{
    if (!windows)
        return std::nullopt;
    for (auto const& window : *windows) {
        if (window.on_screen)
            return window.app_name;
    }
    return std::nullopt;
}

}

std::optional<std::string> choose_source_application(std::optional<std::string_view> from_environment,
    std::function<std::optional<std::string>()> const& frontmost_application)
{
    if (from_environment && velmox_core::text::to_utf8_lossy(*from_environment) == *from_environment
        && !velmox_core::text::trim_white_space(*from_environment).empty())
        return std::string(*from_environment);
    return frontmost_application();
}

struct Overlay::Impl {
    std::unique_ptr<OverlayLease> lease; // first, so that it goes last
    std::optional<std::string> source_application;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<void> window_contents;
    Services services;
    Point root_origin;
    GdkSeat* grabbed_seat = nullptr;
    bool closed = false;

    ~Impl() { close(); }

    void grab(GdkSeatCapabilities capabilities)
    {
        release_grab();
        if (shared->panels.empty())
            return;
        GdkWindow* window = gdk_panel(*shared->panels.front()).gdk_window();
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        // The panels were just mapped; the server may take a moment to make them viewable.
        GdkGrabStatus status = GDK_GRAB_NOT_VIEWABLE;
        for (int attempt = 0; attempt < 100 && status != GDK_GRAB_SUCCESS; ++attempt) {
            status = gdk_seat_grab(seat, window, capabilities, TRUE, nullptr, nullptr, nullptr, nullptr);
            if (status != GDK_GRAB_SUCCESS)
                iterate_main_context(std::chrono::milliseconds(10));
        }
        if (status != GDK_GRAB_SUCCESS) {
            velmox::log::warn(log_target, "could not hold the pointer and keyboard (grab status {})", int(status));
            return;
        }
        grabbed_seat = seat;
    }

    void release_grab()
    {
        if (!grabbed_seat)
            return;
        gdk_seat_ungrab(grabbed_seat);
        grabbed_seat = nullptr;
    }

    // The panels let the mouse through during a countdown and a recording. The keyboard stays
    // with the overlay during a countdown (Escape still cancels) but not while recording, when
    // the user works in other windows.
    void apply_ignores_mouse(bool ignores)
    {
        for (auto const& panel : shared->panels)
            gdk_panel(*panel).set_ignores_mouse(ignores);
        if (!ignores)
            grab(GDK_SEAT_CAPABILITY_ALL);
        else if (shared->state.recording)
            release_grab();
        else
            grab(GDK_SEAT_CAPABILITY_KEYBOARD);
    }

    void close()
    {
        if (closed || !shared)
            return;
        closed = true;
        release_grab();
        if (shared->toolbar_panel) {
            shared->toolbar_panel->order_out();
            shared->toolbar_panel.reset();
        }
        for (auto const& panel : shared->panels)
            panel->order_out();
        shared->panels.clear();
        // Captures read the screen through connections of their own: make the panels' end
        // reach the server now.
        if (GdkDisplay* display = gdk_display_get_default())
            gdk_display_flush(display);
    }
};

Overlay::Overlay(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Overlay::~Overlay() = default;
Overlay::Overlay(Overlay&&) noexcept = default;

std::expected<Overlay, PresentError> Overlay::present(SelectionMode mode, std::optional<Rect> initial_selection, Services services)
{
    if (!services.is_main_thread())
        return std::unexpected(velmox::Error { "the overlay must run on the main thread", {} });
    auto lease = services.take_lock();
    if (!lease)
        return std::unexpected(std::move(lease).error());

    auto impl = std::make_unique<Impl>();
    impl->lease = std::move(*lease);
    auto windows = services.windows();
    char const* environment = std::getenv("VELMOX_SOURCE_APPLICATION");
    impl->source_application = choose_source_application(environment ? std::optional<std::string_view>(environment) : std::nullopt,
        [&] { return frontmost_application(windows); });

    bool toolkit = services.finish_launching();
    auto screens = services.screens();
    if (screens.displays.empty())
        return std::unexpected(velmox::Error { "no active displays available", {} });
    GdkDisplay* display = toolkit ? gdk_display_get_default() : nullptr;
    if (!display)
        return std::unexpected(velmox::Error { "no screens available", {} });
    impl->root_origin = screens.root_origin;

    std::optional<Point> pointer = pointer_location(screens.root_origin);
    impl->shared = Shared::create({
        .displays = screens.displays,
        .mode = mode,
        .flip_height = screens.displays.front().height,
        .pointer = pointer,
        .initial_selection = initial_selection,
        .snap_targets = collect_snap_targets(windows),
        .clock = services.clock,
        .capturer = services.capture_display,
    });
    auto& shared = *impl->shared;
    // No overlay window exists yet, so nothing has to be left out of this snapshot.
    if (pointer)
        shared.ensure_loupe_snapshot(*pointer);

    // Without a compositing manager a transparent panel would show black: each panel paints
    // its display as it was before the overlay appeared, which also serves the loupe. And
    // only what keeps covered windows' contents lets captures see under the panels.
    bool composited = gdk_screen_is_composited(gdk_display_get_default_screen(display));
    if (!composited && services.keep_window_contents)
        impl->window_contents = services.keep_window_contents();
    for (auto const& info : shared.displays) {
        Rect bounds { info.x, info.y, info.width, info.height };
        drawing::SurfacePtr backdrop;
        if (!composited) {
            auto snapshot = std::find_if(shared.loupe_snapshots.begin(), shared.loupe_snapshots.end(),
                [&](state::LoupeSnapshot const& s) { return s.display.id == info.id; });
            if (snapshot != shared.loupe_snapshots.end()) {
                backdrop = drawing::image_surface(snapshot->image);
            } else if (auto image = services.capture_display(bounds, {})) {
                backdrop = drawing::image_surface(*image);
                shared.loupe_snapshots.push_back({ std::move(*image), info });
            } else {
                velmox::log::debug(log_target, "no backdrop for display {}: {}", info.id, image.error().full());
            }
        }
        auto panel = std::make_shared<GdkPanel>(impl->shared, view::OverlayViewKind::Selection, bounds, screens.root_origin, std::move(backdrop), composited);
        panel->order_front();
        shared.panels.push_back(std::move(panel));
    }
    shared.toolbar_panel = std::make_shared<GdkPanel>(impl->shared, view::OverlayViewKind::Toolbar, Rect { 0, 0, 10, 10 }, screens.root_origin, nullptr, composited);
    impl->services = std::move(services);
    impl->grab(GDK_SEAT_CAPABILITY_ALL);
    shared.redraw_all();
    return Overlay(std::move(impl));
}

OverlayOutcome Overlay::run()
{
    auto& impl = *m_impl;
    auto& shared = *impl.shared;
    auto& s = shared.state;
    bool applied = false;
    // Released when the loop returns, whatever stopped the recording.
    std::optional<RecordingStopKeys> stop_keys;
    while (true) {
        if (s.outcome.decided())
            return s.outcome;
        if (s.recording && !stop_keys)
            stop_keys.emplace(s);
        bool ignores = countdown_set(s) || s.recording;
        if (ignores != applied) {
            impl.apply_ignores_mouse(ignores);
            applied = ignores;
        }

        std::optional<std::chrono::milliseconds> limit;
        if (countdown_set(s))
            limit = std::chrono::milliseconds(50);
        else if (s.recording)
            limit = std::chrono::milliseconds(250);
        iterate_main_context(limit);

        if (countdown_set(s)) {
            if (shared.now() >= s.countdown->deadline) {
                s.countdown.reset();
                if (!s.decide_with_selection(OverlayAction::Capture))
                    s.outcome.action = OverlayAction::Cancel;
            } else {
                shared.redraw_all();
            }
        } else if (s.recording) {
            shared.redraw_toolbar();
        }
    }
}

velmox_core::library::CaptureMetadata Overlay::capture_context(Rect const& rect)
{
    auto& impl = *m_impl;
    auto targets = snap_targets_without(collect_snap_targets(impl.services.windows()), impl.shared->window_ids());
    return velmox_overlay::capture_context(targets, impl.shared->state.chosen_window_id, impl.source_application, rect);
}

void Overlay::begin_recording()
{
    auto& impl = *m_impl;
    auto& shared = *impl.shared;
    auto& s = shared.state;
    std::vector<Rect> bounds;
    for (auto const& display : impl.services.screens().displays)
        bounds.push_back({ display.x, display.y, display.width, display.height });
    s.recording = true;
    s.recording_started = shared.now();
    s.outcome.action = OverlayAction::Undecided;
    s.relayout_toolbar(bounds);
    impl.apply_ignores_mouse(true);
    if (s.selection) {
        for (auto const& panel : shared.panels)
            gdk_panel(*panel).cut_hole(*s.selection);
    }
    shared.redraw_all();
}

void Overlay::close()
{
    m_impl->close();
}

void Overlay::dismiss() &&
{
    Overlay released = std::move(*this);
}

std::shared_ptr<Shared> const& Overlay::shared() const
{
    return m_impl->shared;
}

std::optional<std::string> const& Overlay::source_application() const
{
    return m_impl->source_application;
}

}
