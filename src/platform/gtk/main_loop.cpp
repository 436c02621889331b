#include "platform/main_loop.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <glib-unix.h>
#include <glib.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace velmox::platform {

bool is_main_thread()
{
    // Asked on every turn of the editor's loop, so each thread finds out once.
    thread_local bool const main = gettid() == getpid();
    return main;
}

static gboolean stop_waiting(gpointer)
{
    return G_SOURCE_REMOVE;
}

// One round of `context`, already acquired, whose wait is cut to `max_milliseconds`: what
// g_main_context_iteration does, without a timeout source made and dropped for each round.
static void iterate_acquired(GMainContext* context, int max_milliseconds)
{
    thread_local std::vector<GPollFD> descriptors(8);
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint timeout = -1;
    gint count = 0;
    while ((count = g_main_context_query(context, priority, &timeout, descriptors.data(), gint(descriptors.size())))
        > gint(descriptors.size()))
        descriptors.resize(std::size_t(count));
    if (timeout < 0 || timeout > max_milliseconds)
        timeout = max_milliseconds;
    if (count > 0 || timeout > 0)
        g_main_context_get_poll_func(context)(descriptors.data(), guint(count), timeout);
    if (g_main_context_check(context, priority, descriptors.data(), count))
        g_main_context_dispatch(context);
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
    auto const milliseconds = std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(max_wait).count(), G_MAXINT);
    if (g_main_context_acquire(context)) {
        iterate_acquired(context, int(milliseconds));
        g_main_context_release(context);
        return;
    }
    // Another thread runs the context: a timeout source bounds the blocking iteration, which
    // waits for that thread to let go and returns after one dispatch, at the latest the
    // timeout's own.
    GSource* timeout = g_timeout_source_new(guint(milliseconds));
    g_source_set_callback(timeout, stop_waiting, nullptr, nullptr);
    g_source_attach(timeout, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
}

struct StopSignalWatch::State {
    std::function<void()> stop;
    std::vector<guint> sources;
    // The signals watched, with the actions they had before.
    std::vector<std::pair<int, struct sigaction>> previous;

    void release()
    {
        for (auto source : std::exchange(sources, {}))
            g_source_remove(source);
        // GLib puts the default action back once a signal's last source is gone; the action
        // from before is what the process had (the default, unless a caller changed it).
        for (auto const& [signal, action] : std::exchange(previous, {}))
            sigaction(signal, &action, nullptr);
    }
};

static gboolean deliver_stop(gpointer data)
{
    auto& state = *static_cast<StopSignalWatch::State*>(data);
    auto stop = std::exchange(state.stop, nullptr);
    // This source goes by its return value; the others now.
    std::erase(state.sources, g_source_get_id(g_main_current_source()));
    state.release();
    if (stop)
        stop();
    return G_SOURCE_REMOVE;
}

StopSignalWatch::StopSignalWatch(std::function<void()> stop)
    : m_state(std::make_unique<State>())
{
    m_state->stop = std::move(stop);
    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        struct sigaction action { };
        sigaction(signal, nullptr, &action);
        // An ignored signal stays ignored: under nohup a closed terminal must not stop anything.
        if (action.sa_handler == SIG_IGN)
            continue;
        m_state->previous.emplace_back(signal, action);
        m_state->sources.push_back(g_unix_signal_add(signal, deliver_stop, m_state.get()));
    }
}

StopSignalWatch::~StopSignalWatch()
{
    m_state->release();
}

}
