#include "platform/main_loop.hpp"

#include <glib.h>
#include <thread>
#include <unistd.h>

namespace velmox::platform {

bool is_main_thread()
{
    return gettid() == getpid();
}

static gboolean stop_waiting(gpointer)
{
    return G_SOURCE_REMOVE;
}

void run_event_loop_once(EventLoop loop, std::chrono::nanoseconds max_wait)
{
    if (max_wait <= std::chrono::nanoseconds::zero())
        return;
    // The application's context belongs to the main thread; another thread asking to run it
    // would wait for the main thread to let go of it.
    bool main_thread = is_main_thread();
    GMainContext* context = loop == EventLoop::Application && main_thread ? nullptr : g_main_context_get_thread_default();
    if (!context && main_thread)
        context = g_main_context_default();
    if (!context) {
        std::this_thread::sleep_for(max_wait);
        return;
    }
    // A timeout source bounds the blocking iteration: it returns after one dispatch, which
    // is at the latest the timeout's own.
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(max_wait).count();
    GSource* timeout = g_timeout_source_new(guint(milliseconds));
    g_source_set_callback(timeout, stop_waiting, nullptr, nullptr);
    g_source_attach(timeout, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
}

}
