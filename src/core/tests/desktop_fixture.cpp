/*
 * Gives tests a private X server whose 2560x1024 screen is divided into two monitors side by side,
 * and draws windows with known contents on it. The constructor starts the server, points DISPLAY
 * at it and defines the monitors; the window methods then work over that one connection. They end
 * with XSync, so the server has handled their requests by the time they return.
 */
#include "desktop_fixture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <cstdlib>
#include <stdexcept>

namespace velmox_core::test {

static velmox::test::XServer start_server()
{
    velmox::test::XServer::Options options;
    // Room for two monitors of 1280 pixels next to each other.
    options.width = 2560;
    options.height = 1024;
    return velmox::test::XServer::start(options);
}

// Defines one 1280x1024 monitor at the given x and returns the atom of its name as its identifier.
// With output 0 it is created without any output.
static std::uint32_t set_monitor(::Display* display, char const* name, int x, int primary, RROutput output)
{
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output ? 1 : 0);
    monitor->name = XInternAtom(display, name, False);
    monitor->x = x;
    monitor->y = 0;
    monitor->width = 1280;
    monitor->height = 1024;
    monitor->mwidth = 340;
    monitor->mheight = 270;
    monitor->primary = primary;
    if (output)
        monitor->outputs[0] = output;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    // Read before the structure is freed on the next line.
    auto id = std::uint32_t(monitor->name);
    XRRFreeMonitors(monitor);
    return id;
}

TwoMonitorDesktop::TwoMonitorDesktop()
    : m_server(start_server())
{
    // Process-wide, so code that later opens the default display reaches this server too.
    setenv("DISPLAY", m_server.display().c_str(), 1);
    m_display = XOpenDisplay(m_server.display().c_str());
    if (!m_display)
        throw std::runtime_error("could not open the test's X display");
    auto* resources = XRRGetScreenResources(m_display, DefaultRootWindow(m_display));
    if (!resources || resources->noutput < 1)
        throw std::runtime_error("the test's X server has no RandR output");
    // Giving the server's one output to a monitor of ours retires its automatic monitor.
    m_left = set_monitor(m_display, "LEFT", 0, False, resources->outputs[0]);
    // The only output went to the left monitor, so this one has none; it is the primary one and
    // starts where the left one ends.
    m_right = set_monitor(m_display, "RIGHT", 1280, True, 0);
    XRRFreeScreenResources(resources);
    XSync(m_display, False);
}

TwoMonitorDesktop::~TwoMonitorDesktop()
{
    // The connection closes here, before the server member is destroyed after the body.
    XCloseDisplay(m_display);
}

void TwoMonitorDesktop::sync()
{
    XSync(m_display, False);
}

// With override_redirect set, a window manager leaves the position and size alone. The value mask
// names the two attributes that the server is to read.
static ::Window make_window(::Display* display, int x, int y, int width, int height, bool override_redirect)
{
    XSetWindowAttributes attributes {};
    attributes.override_redirect = override_redirect;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    return XCreateWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
}

void TwoMonitorDesktop::paint_pattern(XWindow window, int x, int y, int width, int height)
{
    auto* visual = DefaultVisual(m_display, DefaultScreen(m_display));
    // Allocated with malloc because XDestroyImage below frees this buffer along with the image.
    auto* data = static_cast<char*>(std::malloc(std::size_t(width) * height * 4));
    XImage* image = XCreateImage(m_display, visual, 24, ZPixmap, 0, data, unsigned(width), unsigned(height), 32, 0);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Colours depend on desktop coordinates: column 0 of a window at x 1280 gets
            // pattern_at(1280, ...), so a captured pixel can be checked by its position.
            auto colour = pattern_at(x + column, y + row);
            XPutPixel(image, column, row, (unsigned long)colour.r << 16 | (unsigned long)colour.g << 8 | colour.b);
        }
    }
    GC gc = XCreateGC(m_display, window, 0, nullptr);
    XPutImage(m_display, window, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(m_display, gc);
    XDestroyImage(image);
    XSync(m_display, False);
}

XWindow TwoMonitorDesktop::pattern_window(int x, int y, int width, int height)
{
    auto window = make_window(m_display, x, y, width, height, true);
    // Mapping has to come first, since drawing into an unmapped window is lost.
    XMapRaised(m_display, window);
    XSync(m_display, False);
    paint_pattern(window, x, y, width, height);
    return window;
}

XWindow TwoMonitorDesktop::solid_window(int x, int y, int width, int height, Colour colour)
{
    auto window = make_window(m_display, x, y, width, height, true);
    // As the background, the colour is repainted by the server itself when the window is exposed
    // again.
    XSetWindowBackground(m_display, window, (unsigned long)colour.r << 16 | (unsigned long)colour.g << 8 | colour.b);
    XMapRaised(m_display, window);
    XClearWindow(m_display, window);
    XSync(m_display, False);
    return window;
}

// Leaves override_redirect off, so a window manager may treat it as an ordinary window. Without
// mapped it exists but stays hidden.
XWindow TwoMonitorDesktop::plain_window(int x, int y, int width, int height, bool mapped)
{
    auto window = make_window(m_display, x, y, width, height, false);
    if (mapped)
        XMapRaised(m_display, window);
    XSync(m_display, False);
    return window;
}

}
