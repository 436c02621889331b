/*
 * Puts windows with chosen properties on a two-monitor X desktop and compares the window and
 * display lists that shareable_content returns with complete expected ones. Windows are created at
 * root pixels, while the lists count from the right monitor's corner, so a root x of 1300 comes
 * back as 20. The properties go out on the fixture's own connection and must be synced before the
 * content is read.
 */
#include "core/capture/shareable_content.hpp"

#include "desktop_fixture.hpp"

// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace velmox_core::capture {
namespace {

// Format 8 makes the length a byte count. The type atom states the encoding: Latin-1 for STRING,
// UTF-8 for UTF8_STRING.
static void set_text(::Display* display, ::Window window, char const* property, char const* type, std::string const& bytes)
{
    XChangeProperty(display, window, XInternAtom(display, property, False), XInternAtom(display, type, False), 8,
        PropModeReplace, reinterpret_cast<unsigned char const*>(bytes.data()), int(bytes.size()));
}

static std::string own_command_name()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ShareableContent, WindowsFrontFirstWithCleanedTitlesAndApplications)
{
    test::TwoMonitorDesktop desktop;
    auto* display = desktop.display();
    auto back = desktop.plain_window(100, 100, 300, 200, true);
    set_text(display, back, "_NET_WM_NAME", "UTF8_STRING", "Résumé — draft");
    // WM_CLASS holds two NUL-terminated strings, so the length is given (7 + 7 = 14) to keep the
    // std::string from ending at the first NUL. The second string is the application name expected
    // below.
    set_text(display, back, "WM_CLASS", "STRING", std::string("editor\0Editor\0", 14));
    auto middle = desktop.plain_window(1300, 150, 200, 100, true);
    // WM_NAME in Latin-1, and an application known only by its process id on this machine.
    set_text(display, middle, "WM_NAME", "STRING", "Caf\xe9");
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    set_text(display, middle, "WM_CLIENT_MACHINE", "STRING", host);
    // Xlib reads format-32 property data as an array of long, even where long has 64 bits, so the
    // process id cannot be passed as an int.
    long pid = getpid();
    XChangeProperty(display, middle, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<unsigned char*>(&pid), 1);
    auto front = desktop.plain_window(120, 130, 50, 60, true);
    // A hostile title: invalid UTF-8, a control character and a line break.
    set_text(display, front, "_NET_WM_NAME", "UTF8_STRING", "bad\xff\x01line\nbreak");
    // A process id claimed from another machine is not looked up.
    set_text(display, front, "WM_CLIENT_MACHINE", "STRING", "elsewhere.example");
    XChangeProperty(display, front, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<unsigned char*>(&pid), 1);
    auto hidden = desktop.plain_window(0, 0, 10, 10, false);
    desktop.sync();

    auto content = shareable_content();
    ASSERT_TRUE(content) << content.error().full();
    // The unmapped window was created last and so is topmost: it leads the list although it is not
    // on screen. In the title of front the invalid byte becomes U+FFFD, the control character is
    // dropped and the line break turns into a space.
    std::vector<ShareableWindow> const expected = {
        { std::uint32_t(hidden), { -1280, 0, 10, 10 }, std::nullopt, std::nullopt, false },
        { std::uint32_t(front), { -1160, 130, 50, 60 }, "bad\uFFFDline break", std::nullopt, true },
        { std::uint32_t(middle), { 20, 150, 200, 100 }, "Café", own_command_name(), true },
        { std::uint32_t(back), { -1180, 100, 300, 200 }, "Résumé — draft", "Editor", true },
    };
    EXPECT_EQ(content->windows, expected);
    std::vector<ShareableDisplay> const displays = {
        { desktop.right_id(), { 0, 0, 1280, 1024 } },
        { desktop.left_id(), { -1280, 0, 1280, 1024 } },
    };
    EXPECT_EQ(content->displays, displays);
}

TEST(ShareableContent, WindowManagerClientsCarryTheirFrames)
{
    test::TwoMonitorDesktop desktop;
    auto* display = desktop.display();
    // What a reparenting window manager leaves: a frame with decorations around the client,
    // and the clients listed on the root, bottom first.
    auto frame = desktop.plain_window(1500, 400, 320, 240, true);
    auto client = XCreateSimpleWindow(display, frame, 10, 30, 300, 200, 0, 0, 0);
    XMapWindow(display, client);
    desktop.plain_window(0, 0, 50, 50, true); // not a client: left out
    auto root = DefaultRootWindow(display);
    ::Window clients[] = { client };
    XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
        PropModeReplace, reinterpret_cast<unsigned char*>(clients), 1);
    set_text(display, client, "_NET_WM_NAME", "UTF8_STRING", "Terminal");
    desktop.sync();

    auto content = shareable_content();
    ASSERT_TRUE(content) << content.error().full();
    // The entry has the client's id and title but the frame's rectangle: x is 1500 - 1280 = 220,
    // and the size is 320 by 240, not the client's 300 by 200.
    std::vector<ShareableWindow> const expected = {
        { std::uint32_t(client), { 220, 400, 320, 240 }, "Terminal", std::nullopt, true },
    };
    EXPECT_EQ(content->windows, expected);
}

}
}
