/*
 * Covers how notification names become D-Bus signals and how observers receive posts. signal_for
 * cuts a name at its last dot and turns hyphens into underscores, so app.velmox.some-thing.do-it
 * gives the interface app.velmox.some_thing and the member do_it. Posts reach the callbacks
 * through the main context, so the test has to pump the loop before it looks at its counters.
 */
#include "platform/distributed_notification.hpp"

#include "platform/main_loop.hpp"

#include <chrono>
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

// Dispatches the main context until `done` holds; false after a generous wait.
template<typename Predicate>
bool pump_until(Predicate done)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A round waits about 20 ms at most, so the deadline is looked at again even when no event
        // comes.
        run_event_loop_once(EventLoop::Application, std::chrono::milliseconds(20));
    }
    return true;
}

TEST(DistributedNotification, ObserversSeePostsUntilDropped)
{
    constexpr std::string_view name = "app.velmox.test.observed-thing";
    int dropped_calls = 0;
    int witness_calls = 0;
    int other_calls = 0;
    // The callbacks refer to the counters, which are declared first so that they outlive the
    // observations.
    auto dropped = observe(name, [&] { ++dropped_calls; });
    auto witness = observe(name, [&] { ++witness_calls; });
    auto other = observe("app.velmox.test.other-thing", [&] { ++other_calls; });
    // Picks the first observation that failed, so error() is asked only of a failed one.
    ASSERT_TRUE(dropped && witness && other) << (dropped ? witness ? other.error().full() : witness.error().full() : dropped.error().full());

    ASSERT_TRUE(post(name));
    ASSERT_TRUE(pump_until([&] { return witness_calls == 1; }));
    // The wait ends on the witness alone, so this needs both observers to have been called by
    // then.
    EXPECT_EQ(dropped_calls, 1);

    // Posted before the drop but dispatched after it: the witness proves it was delivered.
    ASSERT_TRUE(post(name));
    { auto gone = std::move(*dropped); }
    ASSERT_TRUE(pump_until([&] { return witness_calls == 2; }));
    EXPECT_EQ(dropped_calls, 1);
    // Both names share the interface app.velmox.test and differ in the member, so two posts
    // without a call here show that the member is matched too.
    EXPECT_EQ(other_calls, 0);
}

TEST(DistributedNotification, InvalidNamesAreRefusedWhenObserving)
{
    auto const observation = observe("app.velmox.1st.check", [] {});
    ASSERT_FALSE(observation);
    EXPECT_EQ(observation.error().full(), "app.velmox.1st.check is no valid notification name");
}

}
}
