#include "platform/screen_grab.hpp"

#include "platform/huge_pages.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/core.h>
#include <set>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace velmox::platform {

namespace {

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

struct CursorImageDeleter {
    void operator()(XFixesCursorImage* image) const { XFree(image); }
};

// A shared-memory segment attached to the server for one read.
class SharedSegment {
public:
    SharedSegment(x11::Connection& connection, std::size_t size)
        : m_connection(connection)
    {
        m_info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (m_info.shmid < 0)
            return;
        void* address = shmat(m_info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(m_info.shmid, IPC_RMID, nullptr);
            m_info.shmid = -1;
            return;
        }
        m_info.shmaddr = static_cast<char*>(address);
        m_info.readOnly = False;
        // The server refuses the segment on a remote display; that is the fallback's cue.
        m_attached = XShmAttach(connection.display(), &m_info) && !connection.take_error();
        // Marked for removal now, so nothing leaks if the process dies mid-capture.
        shmctl(m_info.shmid, IPC_RMID, nullptr);
    }
    ~SharedSegment()
    {
        if (m_attached) {
            XShmDetach(m_connection.display(), &m_info);
            XSync(m_connection.display(), False);
        }
        if (m_info.shmaddr)
            shmdt(m_info.shmaddr);
    }
    SharedSegment(SharedSegment const&) = delete;
    SharedSegment& operator=(SharedSegment const&) = delete;

    bool attached() const { return m_attached; }
    XShmSegmentInfo& info() { return m_info; }

private:
    x11::Connection& m_connection;
    XShmSegmentInfo m_info { 0, -1, nullptr, False };
    bool m_attached = false;
};

// Pixels read from a drawable, RGBA with premultiplied alpha: opaque unless the drawable
// has an alpha channel (a 32-bit ARGB window, for one).
struct Layer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Channel {
    int shift = 0;
    int bits = 0;
    std::uint8_t scale(unsigned long pixel, unsigned long mask) const
    {
        if (bits == 0)
            return 0;
        auto value = (pixel & mask) >> shift;
        auto max = (1ul << bits) - 1;
        return std::uint8_t((value * 255 + max / 2) / max);
    }
};

static Channel channel_of(unsigned long mask)
{
    if (mask == 0)
        return {};
    return { std::countr_zero(mask), std::popcount(mask) };
}

// Converts the rows of `image` into `layer` from row `first` on.
static void convert_rows(XImage* image, Visual const* visual, int depth, Layer& layer, int first)
{
    unsigned long red_mask = visual->red_mask, green_mask = visual->green_mask, blue_mask = visual->blue_mask;
    unsigned long alpha_mask = depth == 32 ? (0xFFFFFFFFul & ~(red_mask | green_mask | blue_mask)) : 0;
    bool native_order = image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    auto* out = layer.rgba.data() + std::size_t(first) * layer.width * 4;
    if (std::endian::native == std::endian::little && image->bits_per_pixel == 32 && native_order && red_mask == 0xFF0000 && green_mask == 0xFF00 && blue_mask == 0xFF) {
        // Whole pixels at a time, red and blue swapped.
        std::uint32_t const alpha = alpha_mask ? 0 : 0xFF000000u;
        for (int y = 0; y < image->height; ++y) {
            auto const* row = reinterpret_cast<std::uint32_t const*>(image->data + std::size_t(y) * image->bytes_per_line);
            auto* target = out + std::size_t(y) * image->width * 4;
            for (int x = 0; x < image->width; ++x) {
                std::uint32_t const pixel = row[x];
                std::uint32_t const rgba = (pixel & 0xFF00FF00u) | (pixel >> 16 & 0xFFu) | (pixel << 16 & 0xFF0000u) | alpha;
                std::memcpy(target + 4 * x, &rgba, 4);
            }
        }
        return;
    }
    auto red = channel_of(red_mask), green = channel_of(green_mask), blue = channel_of(blue_mask), alpha = channel_of(alpha_mask);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x, out += 4) {
            unsigned long pixel = XGetPixel(image, x, y);
            out[0] = red.scale(pixel, red_mask);
            out[1] = green.scale(pixel, green_mask);
            out[2] = blue.scale(pixel, blue_mask);
            out[3] = alpha_mask ? alpha.scale(pixel, alpha_mask) : 255;
        }
    }
}

static Layer new_layer(ScreenRect rect)
{
    return { rect.width, rect.height, zeroed_huge(std::size_t(rect.width) * rect.height * 4) };
}

// Bytes of shared memory a read goes through: the area comes a band of rows at a time, each
// converted while it is in the cache. Pages are costly to map for the first time (a full
// screen's take longer than the copy itself, many times so on a virtual machine), so a
// small segment is reused, and the process holds a screen's pixels once instead of twice.
static constexpr std::size_t band_bytes = std::size_t(512) << 10;

static Result<Layer> read_drawable(x11::Connection& connection, Drawable drawable, Visual* visual, int depth, ScreenRect rect)
{
    auto* display = connection.display();
    if (XShmQueryExtension(display)) {
        XShmSegmentInfo probe {};
        ImagePtr row(XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &probe, unsigned(rect.width), 1));
        auto const band_rows = row ? int(std::clamp<std::size_t>(band_bytes / std::size_t(row->bytes_per_line), 1, std::size_t(rect.height))) : 0;
        ImagePtr image(row ? XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &probe, unsigned(rect.width), unsigned(band_rows)) : nullptr);
        if (image) {
            SharedSegment segment(connection, std::size_t(image->bytes_per_line) * image->height);
            if (segment.attached()) {
                image->data = segment.info().shmaddr;
                image->obdata = reinterpret_cast<char*>(&segment.info());
                auto layer = new_layer(rect);
                for (int first = 0; first < rect.height; first += band_rows) {
                    // The last band is shorter: the request reads as many rows as the image says.
                    image->height = std::min(band_rows, rect.height - first);
                    bool read = XShmGetImage(display, drawable, image.get(), rect.x, rect.y + first, AllPlanes);
                    if (auto error = connection.take_error()) {
                        image->data = nullptr; // the segment owns the memory
                        return fail(*error);
                    }
                    if (!read) {
                        image->data = nullptr;
                        return fail("the server sent no image");
                    }
                    convert_rows(image.get(), visual, depth, layer, first);
                }
                image->data = nullptr;
                return layer;
            }
        }
    }
    ImagePtr image(XGetImage(display, drawable, rect.x, rect.y, unsigned(rect.width), unsigned(rect.height), AllPlanes, ZPixmap));
    if (auto error = connection.take_error())
        return fail(*error);
    if (!image)
        return fail("the server sent no image");
    auto layer = new_layer(rect);
    convert_rows(image.get(), visual, depth, layer, 0);
    return layer;
}

// Where grabbed pixels are drawn over: rows of 4-byte pixels, red first or blue first.
struct Canvas {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    bool blue_first = false;
};

// Draws `layer` (premultiplied) over `target` with its top-left at (x, y) in target pixels.
static void draw_over(Canvas target, Layer const& layer, int x, int y)
{
    int red = target.blue_first ? 2 : 0, blue = target.blue_first ? 0 : 2;
    for (int row = 0; row < layer.height; ++row) {
        int ty = y + row;
        if (ty < 0 || ty >= target.height)
            continue;
        for (int column = 0; column < layer.width; ++column) {
            int tx = x + column;
            if (tx < 0 || tx >= target.width)
                continue;
            auto const* source = &layer.rgba[(std::size_t(row) * layer.width + column) * 4];
            auto* destination = target.data + std::size_t(ty) * target.stride + std::size_t(tx) * 4;
            unsigned inverse = 255u - source[3];
            auto blend = [&](int to, int from) {
                destination[to] = std::uint8_t(std::min(255u, source[from] + (destination[to] * inverse + 127) / 255));
            };
            blend(red, 0);
            blend(1, 1);
            blend(blue, 2);
        }
    }
}

static Canvas canvas_of(GrabbedPixels& pixels)
{
    return { pixels.rgba.data(), std::size_t(pixels.width) * 4, int(pixels.width), int(pixels.height), false };
}

static void draw_over(GrabbedPixels& target, Layer const& layer, int x, int y)
{
    draw_over(canvas_of(target), layer, x, y);
}

static void draw_cursor(x11::Connection& connection, Canvas pixels, ScreenRect area)
{
    int event_base = 0, error_base = 0, major = 2, minor = 0;
    if (!XFixesQueryExtension(connection.display(), &event_base, &error_base) || !XFixesQueryVersion(connection.display(), &major, &minor))
        return;
    std::unique_ptr<XFixesCursorImage, CursorImageDeleter> cursor(XFixesGetCursorImage(connection.display()));
    if (connection.take_error() || !cursor)
        return;
    Layer layer { cursor->width, cursor->height, std::vector<std::uint8_t>(std::size_t(cursor->width) * cursor->height * 4) };
    for (std::size_t i = 0; i < std::size_t(cursor->width) * cursor->height; ++i) {
        // Premultiplied ARGB, one pixel per long whatever the size of a long.
        auto argb = static_cast<std::uint32_t>(cursor->pixels[i]);
        layer.rgba[i * 4 + 0] = std::uint8_t(argb >> 16);
        layer.rgba[i * 4 + 1] = std::uint8_t(argb >> 8);
        layer.rgba[i * 4 + 2] = std::uint8_t(argb);
        layer.rgba[i * 4 + 3] = std::uint8_t(argb >> 24);
    }
    draw_over(pixels, layer, cursor->x - cursor->xhot - area.x, cursor->y - cursor->yhot - area.y);
}

// The screen's own pixels: only a 32-bit root carries alpha bits, and they mean nothing there.
static GrabbedPixels opaque(Layer&& layer, int depth)
{
    GrabbedPixels pixels { std::uint32_t(layer.width), std::uint32_t(layer.height), std::move(layer.rgba) };
    if (depth == 32) {
        for (std::size_t i = 3; i < pixels.rgba.size(); i += 4)
            pixels.rgba[i] = 255;
    }
    return pixels;
}

// Top-level windows (root children) to leave out that are viewable and touch the area.
static std::set<::Window> excluded_top_levels(x11::Connection& connection, GrabRequest const& request)
{
    std::set<::Window> result;
    for (auto id : request.excluded_windows) {
        auto top_level = x11::top_level_of(connection, id);
        XWindowAttributes attributes {};
        if (!top_level || !XGetWindowAttributes(connection.display(), *top_level, &attributes)) {
            (void)connection.take_error();
            continue;
        }
        ScreenRect frame { attributes.x, attributes.y, attributes.width + 2 * attributes.border_width, attributes.height + 2 * attributes.border_width };
        if (attributes.map_state == IsViewable && !frame.intersected(request.area).empty())
            result.insert(*top_level);
    }
    return result;
}

// Draws the wallpaper pixmap that setters publish on the root window; false when there is none.
static bool draw_published_wallpaper(x11::Connection& connection, GrabbedPixels& pixels, ScreenRect area)
{
    auto property = x11::read_property(connection, connection.root(), x11::atom(connection, "_XROOTPMAP_ID"), XA_PIXMAP);
    if (!property || property->items.empty())
        return false;
    auto pixmap = ::Pixmap(property->items.front());
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(connection.display(), pixmap, &root, &x, &y, &width, &height, &border, &depth) || connection.take_error())
        return false;
    auto part = area.intersected({ 0, 0, int(width), int(height) });
    if (part.empty() || int(depth) != DefaultDepth(connection.display(), connection.screen()))
        return false;
    auto layer = read_drawable(connection, pixmap, DefaultVisual(connection.display(), connection.screen()), int(depth), part);
    if (!layer)
        return false;
    draw_over(pixels, *layer, part.x - area.x, part.y - area.y);
    return true;
}

// Draws the root window's own background. X cannot read it apart from the windows on top,
// so a window at the bottom of the stack that shows its parent's background (and, being
// redirected, keeps it in its own contents) is read instead; it covers only the root, so
// the screen looks the same while it exists. False when that fails.
static bool draw_root_background(x11::Connection& connection, GrabbedPixels& pixels, ScreenRect area)
{
    auto* display = connection.display();
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixmap = ParentRelative;
    ::Window window = XCreateWindow(display, connection.root(), area.x, area.y, unsigned(area.width), unsigned(area.height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    XLowerWindow(display, window);
    XMapWindow(display, window);
    auto layer = read_drawable(connection, window, DefaultVisual(display, connection.screen()), DefaultDepth(display, connection.screen()),
        { 0, 0, area.width, area.height });
    XDestroyWindow(display, window);
    (void)connection.take_error();
    if (!layer)
        return false;
    draw_over(pixels, *layer, 0, 0);
    return true;
}

// The desktop under the windows: the published wallpaper, else the root window's
// background, else black.
static GrabbedPixels background(x11::Connection& connection, ScreenRect area)
{
    GrabbedPixels pixels { std::uint32_t(area.width), std::uint32_t(area.height), std::vector<std::uint8_t>(std::size_t(area.width) * area.height * 4, 0) };
    for (std::size_t i = 3; i < pixels.rgba.size(); i += 4)
        pixels.rgba[i] = 255;
    if (!draw_published_wallpaper(connection, pixels, area))
        (void)draw_root_background(connection, pixels, area);
    return pixels;
}

// A compositing manager shows the screen through its overlay window, above every other
// window: drawn like one, it would bring back the windows left out. None without a manager.
static std::optional<::Window> compositor_overlay(x11::Connection& connection)
{
    auto selection = x11::atom(connection, fmt::format("_NET_WM_CM_S{}", connection.screen()).c_str());
    if (XGetSelectionOwner(connection.display(), selection) == None)
        return std::nullopt;
    // Asking for the overlay creates it when it does not exist, so only with a manager.
    ::Window overlay = XCompositeGetOverlayWindow(connection.display(), connection.root());
    XCompositeReleaseOverlayWindow(connection.display(), connection.root());
    return overlay;
}

// Redirected windows answer GetImage from their own contents, whatever covers them. The
// redirection ends with the connection; the server refuses a second one on it.
static Result<void> redirect_windows(x11::Connection& connection)
{
    auto* display = connection.display();
    int event_base = 0, error_base = 0, major = 0, minor = 4;
    if (!XCompositeQueryExtension(display, &event_base, &error_base) || !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2))
        return fail("the X server has no Composite extension to leave windows out with");
    XCompositeRedirectSubwindows(display, connection.root(), CompositeRedirectAutomatic);
    if (auto error = connection.take_error())
        return fail(fmt::format("could not redirect the windows: {}", *error));
    return {};
}

// Expects the windows redirected on this connection (redirect_windows).
static Result<GrabbedPixels> grab_composited(x11::Connection& connection, ScreenRect area, std::set<::Window> const& left_out)
{
    auto* display = connection.display();
    auto overlay = compositor_overlay(connection);
    auto pixels = background(connection, area);
    for (auto window : x11::root_children(connection)) {
        if (left_out.contains(window) || window == overlay)
            continue;
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, window, &attributes)) {
            (void)connection.take_error();
            continue;
        }
        if (attributes.map_state != IsViewable || attributes.c_class == InputOnly)
            continue;
        int border = attributes.border_width;
        ScreenRect frame { attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border };
        auto part = frame.intersected(area);
        if (part.empty())
            continue;
        // GetImage coordinates start inside the border.
        ScreenRect inside { part.x - attributes.x - border, part.y - attributes.y - border, part.width, part.height };
        auto layer = read_drawable(connection, window, attributes.visual, attributes.depth, inside);
        if (!layer)
            continue; // unmapped or destroyed meanwhile
        draw_over(pixels, *layer, part.x - area.x, part.y - area.y);
    }
    return pixels;
}


// A connection for grabbing `area`, which must be a non-empty part of the screen.
static Result<x11::Connection> open_for(ScreenRect area)
{
    if (area.empty())
        return fail(fmt::format("the area to grab is empty ({}×{})", area.width, area.height));
    auto connection = TRY(x11::Connection::open());
    auto* display = connection.display();
    int screen = connection.screen();
    ScreenRect screen_rect { 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen) };
    if (screen_rect.intersected(area) != area)
        return fail(fmt::format("the area {}×{} at ({}, {}) is not on the screen", area.width, area.height, area.x, area.y));
    return connection;
}

}

Result<GrabbedPixels> grab_screen(GrabRequest const& request)
{
    auto connection = TRY(open_for(request.area));
    auto* display = connection.display();
    int screen = connection.screen();
    auto left_out = excluded_top_levels(connection, request);
    GrabbedPixels pixels;
    if (left_out.empty()) {
        auto layer = TRY_CONTEXT(read_drawable(connection, connection.root(), DefaultVisual(display, screen), DefaultDepth(display, screen), request.area), "could not read the screen");
        pixels = opaque(std::move(layer), DefaultDepth(display, screen));
    } else {
        TRY(redirect_windows(connection));
        pixels = TRY(grab_composited(connection, request.area, left_out));
    }
    if (request.cursor == IncludeCursor::Yes)
        draw_cursor(connection, canvas_of(pixels), request.area);
    return pixels;
}

struct ScreenGrabber::State {
    x11::Connection connection;
    GrabRequest request;
    Visual* visual = nullptr;
    int depth = 0;
    // The shared-memory image reused for every frame; none when the server refuses
    // shared memory. Declared after the connection: it detaches over it.
    std::unique_ptr<SharedSegment> segment;
    ImagePtr image;
    // The screen's pixels as they are (blue first, 32 bits, this machine's byte order).
    bool native_layout = false;
    bool redirected = false;
    GrabbedPixels converted;

    ~State()
    {
        if (image)
            image->data = nullptr; // the segment owns the memory
    }
};

static bool is_native_layout(XImage const* image, Visual const* visual)
{
    return image->bits_per_pixel == 32 && image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst)
        && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

Result<ScreenGrabber> ScreenGrabber::open(GrabRequest request)
{
    auto connection = TRY(open_for(request.area));
    std::unique_ptr<State> state(new State { std::move(connection), std::move(request) });
    auto* display = state->connection.display();
    int screen = state->connection.screen();
    auto const& area = state->request.area;
    state->visual = DefaultVisual(display, screen);
    state->depth = DefaultDepth(display, screen);
    if (XShmQueryExtension(display)) {
        XShmSegmentInfo probe {};
        ImagePtr image(XShmCreateImage(display, state->visual, unsigned(state->depth), ZPixmap, nullptr, &probe, unsigned(area.width), unsigned(area.height)));
        if (image) {
            auto segment = std::make_unique<SharedSegment>(state->connection, std::size_t(image->bytes_per_line) * image->height);
            if (segment->attached()) {
                image->data = segment->info().shmaddr;
                image->obdata = reinterpret_cast<char*>(&segment->info());
                state->native_layout = is_native_layout(image.get(), state->visual);
                state->segment = std::move(segment);
                state->image = std::move(image);
            }
        }
    }
    return ScreenGrabber(std::move(state));
}

ScreenGrabber::ScreenGrabber(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

ScreenGrabber::ScreenGrabber(ScreenGrabber&&) noexcept = default;
ScreenGrabber::~ScreenGrabber() = default;

static Result<FrameView> grab_frame(ScreenGrabber::State& state)
{
    auto& connection = state.connection;
    auto const& area = state.request.area;
    bool cursor = state.request.cursor == IncludeCursor::Yes;
    auto left_out = state.request.excluded_windows.empty() ? std::set<::Window> {} : excluded_top_levels(connection, state.request);
    if (!left_out.empty()) {
        if (!state.redirected) {
            TRY(redirect_windows(connection));
            state.redirected = true;
        }
        state.converted = TRY(grab_composited(connection, area, left_out));
    } else if (state.image && state.native_layout) {
        bool read = XShmGetImage(connection.display(), connection.root(), state.image.get(), area.x, area.y, AllPlanes);
        if (auto error = connection.take_error())
            return fail(fmt::format("could not read the screen: {}", *error));
        if (!read)
            return fail("could not read the screen: the server sent no image");
        // The image is ours until the next read: the server writes it only when asked.
        auto* data = reinterpret_cast<std::uint8_t*>(state.image->data);
        Canvas canvas { data, std::size_t(state.image->bytes_per_line), area.width, area.height, true };
        if (cursor)
            draw_cursor(connection, canvas, area);
        return FrameView { data, canvas.stride, area.width, area.height, PixelLayout::Bgrx };
    } else {
        auto layer = TRY_CONTEXT(read_drawable(connection, connection.root(), state.visual, state.depth, area), "could not read the screen");
        state.converted = opaque(std::move(layer), state.depth);
    }
    if (cursor)
        draw_cursor(connection, canvas_of(state.converted), area);
    return FrameView { state.converted.rgba.data(), std::size_t(state.converted.width) * 4, int(state.converted.width), int(state.converted.height), PixelLayout::Rgba };
}

Result<FrameView> ScreenGrabber::grab()
{
    auto grabbed = grab_frame(*m_state);
    // Calls on a connection whose server is gone return nothing useful, successful or not.
    if (m_state->connection.lost())
        return fail("the X display closed");
    return grabbed;
}

struct WindowContentsKeeper::State {
    x11::Connection connection;
};

Result<WindowContentsKeeper> WindowContentsKeeper::start()
{
    auto connection = TRY(x11::Connection::open());
    int event_base = 0, error_base = 0;
    if (!XCompositeQueryExtension(connection.display(), &event_base, &error_base))
        return fail("the X server has no Composite extension");
    XCompositeRedirectSubwindows(connection.display(), connection.root(), CompositeRedirectAutomatic);
    if (auto error = connection.take_error())
        return fail(*error);
    return WindowContentsKeeper(std::make_unique<State>(State { std::move(connection) }));
}

WindowContentsKeeper::WindowContentsKeeper(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

WindowContentsKeeper::WindowContentsKeeper(WindowContentsKeeper&&) noexcept = default;
WindowContentsKeeper::~WindowContentsKeeper() = default;

}
