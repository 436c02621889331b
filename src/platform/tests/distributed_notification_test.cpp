#include "platform/distributed_notification.hpp"

#include <gtest/gtest.h>

namespace velmox::platform::distributed_notification {
namespace {

TEST(DistributedNotification, NamesMapToSignals)
{
    struct Case {
        std::string_view name;
        std::string_view interface; // empty: refused
        std::string_view member;
    };
    Case const cases[] = {
        { "app.velmox.update.check", "app.velmox.update", "check" },
        { "app.velmox.update.automatic-download.enable", "app.velmox.update.automatic_download", "enable" },
        { "app.velmox.some-thing.do-it", "app.velmox.some_thing", "do_it" },
        // D-Bus wants at least two interface elements and no element starting with a digit.
        { "update.check", "", "" },
        { "check", "", "" },
        { "app.velmox.1st.check", "", "" },
        { "app.velmox.update.", "", "" },
        { "app.velmox update.check", "", "" },
    };
    for (auto const& c : cases) {
        auto const signal = signal_for(c.name);
        if (c.interface.empty()) {
            ASSERT_FALSE(signal) << c.name;
            EXPECT_EQ(signal.error().full(), std::string(c.name) + " is no valid notification name");
            continue;
        }
        ASSERT_TRUE(signal) << c.name;
        EXPECT_EQ(*signal, (Signal { std::string(c.interface), std::string(c.member) }));
    }
}

}
}
