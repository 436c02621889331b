#include "core/appkit.hpp"
#include "core/capture/completion.hpp"
#include "core/capture/pump.hpp"

#include "support/support.hpp"

#include <atomic>
#include <clocale>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <thread>

namespace velmox_core::capture {
namespace {

using namespace std::chrono_literals;

// Counts how often the main context dispatched it, for as long as it lives.
class IdleCounter {
public:
    IdleCounter() { m_id = g_idle_add(count, &m_count); }
    ~IdleCounter() { g_source_remove(m_id); }
    int count() const { return m_count.load(); }

private:
    static gboolean count(gpointer data)
    {
        ++*static_cast<std::atomic<int>*>(data);
        return G_SOURCE_CONTINUE;
    }
    std::atomic<int> m_count = 0;
    guint m_id = 0;
};

TEST(Pump, ZeroDurationRunsNothing)
{
    IdleCounter idle;
    pump_for(0ns);
    pump_appkit_for(0ns);
    pump_for(-5ms);
    EXPECT_EQ(idle.count(), 0);
}

TEST(Pump, RunsTheLoopUntilTheDeadlineAndNotBefore)
{
    for (auto* pump : { &pump_for, &pump_appkit_for }) {
        IdleCounter idle;
        auto start = std::chrono::steady_clock::now();
        pump(30ms);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
        // The idle source fires on every round, so many rounds ran, never one long sleep.
        EXPECT_GT(idle.count(), 1);
    }
}

TEST(Pump, AppkitPumpOffTheMainThreadLeavesTheApplicationLoopAlone)
{
    IdleCounter idle;
    std::thread([] { pump_appkit_for(20ms); }).join();
    EXPECT_EQ(idle.count(), 0);
}

TEST(WaitForCompletion, ReturnsWhatTheHandlerSent)
{
    auto [sender, receiver] = completion_channel<int>();
    sender.send(42);
    auto result = wait_for_completion(std::move(receiver), "captureImage");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);

    // A failure stays a failure, worded by the handler.
    auto [failing_sender, failing_receiver] = completion_channel<int>();
    failing_sender.send(velmox::fail("no image and no error"));
    auto failed = wait_for_completion(std::move(failing_receiver), "captureImage");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "no image and no error");
}

TEST(WaitForCompletion, ResultFromAnotherThreadArrivesWhileTheLoopTurns)
{
    IdleCounter idle;
    auto [sender, receiver] = completion_channel<void>();
    // The handler answers only once the waiting thread's loop has turned, so a loaded
    // machine that delays the waiter cannot let the result arrive before the first turn.
    std::thread handler([&idle, sender = std::move(sender)]() mutable {
        while (idle.count() == 0)
            std::this_thread::sleep_for(1ms);
        sender.send({});
    });
    auto result = wait_for_completion(std::move(receiver), "stopCapture");
    handler.join();
    EXPECT_TRUE(result);
    EXPECT_GT(idle.count(), 0);
}

TEST(WaitForCompletion, DroppedHandlerFailsAtTheNextCheck)
{
    auto [sender, receiver] = completion_channel<int>();
    std::thread([sender = std::move(sender)] {}).join();
    auto result = wait_for_completion(std::move(receiver), "getShareableContent");
    ASSERT_FALSE(result);
    // Not the time-out message: the wait ended at the check after the drop.
    EXPECT_EQ(result.error().full(), "getShareableContent: completion handler was dropped without producing a result");
}

TEST(WaitForCompletion, TimesOutNamingTheOperationAndALateAnswerIsDiscarded)
{
    auto [sender, receiver] = completion_channel<std::string>();
    auto result = wait_for_completion(std::move(receiver), "startCapture", 30ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "startCapture: timed out after 0.03s");
    sender.send(std::string("too late"));
}

TEST(FinishLaunching, InitialisesTheToolkitOnce)
{
    // GTK keeps its connection until the process ends, so its server must outlive the test.
    static velmox::test::XServer server = velmox::test::XServer::start();
    setenv("DISPLAY", server.display().c_str(), 1);
    appkit::finish_launching_once();
    auto* display = gdk_display_get_default();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(std::string(gdk_display_get_name(display)), server.display());
    appkit::finish_launching_once();
    EXPECT_EQ(gdk_display_get_default(), display);
    // The user's locale must not turn decimal points into commas for the rest of the process.
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
}

}
}
