#include "platform/main_loop.hpp"

#include <chrono>
#include <functional>
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace velmox::platform {
namespace {

using namespace std::chrono_literals;

// A round waits for a source to become ready, dispatches it and returns; with nothing ready it
// returns once the wait is over. The editor's loop turns on this every 0.03 s.
TEST(MainLoop, OneRoundEndsWithTheFirstReadySourceOrTheWait)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    struct Case {
        std::string_view name;
        std::chrono::milliseconds wait;
        std::function<guint(int& dispatched)> add; // the source, 0 for none
        int dispatched;
    };
    auto const count = [](gpointer data) {
        ++*static_cast<int*>(data);
        return G_SOURCE_REMOVE;
    };
    Case const cases[] = {
        { "nothing ready", 30ms, [](int&) { return 0u; }, 0 },
        { "a timer due before the wait ends", 20s,
            [&](int& dispatched) { return g_timeout_add(5, count, &dispatched); }, 1 },
        { "a descriptor written by another thread", 20s,
            [&](int& dispatched) {
                std::thread([end = pipe_ends[1]] {
                    std::this_thread::sleep_for(10ms);
                    (void)!::write(end, "x", 1);
                }).detach();
                return g_unix_fd_add(pipe_ends[0], G_IO_IN,
                    [](int, GIOCondition, gpointer data) {
                        ++*static_cast<int*>(data);
                        return gboolean(G_SOURCE_REMOVE);
                    },
                    &dispatched);
            },
            1 },
    };
    for (auto const& c : cases) {
        int dispatched = 0;
        auto const source = c.add(dispatched);
        auto const start = std::chrono::steady_clock::now();
        auto elapsed = std::chrono::steady_clock::duration {};
        // Adding a descriptor wakes the context, which ends a round with nothing to dispatch.
        do {
            run_event_loop_once(EventLoop::Application, c.wait);
            elapsed = std::chrono::steady_clock::now() - start;
        } while (dispatched < c.dispatched && elapsed < c.wait);
        EXPECT_EQ(dispatched, c.dispatched) << c.name;
        if (c.dispatched == 0)
            EXPECT_GE(elapsed, c.wait) << c.name;
        else
            EXPECT_LT(elapsed, c.wait / 2) << c.name;
        if (source && dispatched == 0)
            g_source_remove(source);
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

}
}
