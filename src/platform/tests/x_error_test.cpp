// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>

#include "platform/main_loop.hpp"
#include "platform/x11/connection.hpp"
#include "support/support.hpp"

#include <cstdlib>

namespace velmox::platform {
namespace {

// Mapping a window id that names no window: the server answers BadWindow, with no reply
// for Xlib to fail, so only the error handler learns of it.
static void map_bogus_window(::Display* display)
{
    XMapWindow(display, 0x1FFFFFF0);
    XSync(display, False);
}

TEST(XErrors, RecordedOnOwnConnectionsBeforeAndAfterTheToolkitStarts)
{
    // GTK keeps its connection until the process ends, so its server must outlive the test.
    static test::XServer server = test::XServer::start();
    setenv("DISPLAY", server.display().c_str(), 1);
    for (int round = 0; round < 2; ++round) {
        auto connection = x11::Connection::open();
        ASSERT_TRUE(connection) << connection.error().full();
        map_bogus_window(connection->display());
        auto error = connection->take_error();
        ASSERT_TRUE(error) << "round " << round;
        EXPECT_NE(error->find("BadWindow"), std::string::npos) << *error;
        EXPECT_FALSE(connection->take_error());
        // The second round runs with GTK's handler installed after ours.
        ASSERT_TRUE(initialise_toolkit_once());
    }
    // An error on a connection that is neither ours nor the toolkit's does not end the process.
    auto* foreign = XOpenDisplay(server.display().c_str());
    ASSERT_NE(foreign, nullptr);
    map_bogus_window(foreign);
    XCloseDisplay(foreign);
}

}
}
